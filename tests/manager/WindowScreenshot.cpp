// One screenshot of the real main window on an X server (Xvfb) with a card
// shown, dressed as the program dresses it (palette and Fusion style). The
// picture is kept in the build tree for people to look at; it is not
// compared with anything, only checked to be a picture of the window.
#include "tests/manager/WindowBench.h"

#include "manager/ApplicationPalette.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

using namespace ManagerTesting;

class WindowScreenshot : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        NameTestApplication();
        QApplication::setPalette(ApplicationPalette::Make(QApplication::style()->standardPalette()));
        QApplication::setStyle(QStringLiteral("Fusion"));
    }

    void windowWithACard()
    {
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        WindowBench bench;
        FakePcsc::AddReader(ReaderA);
        FakePcsc::AddReader(ReaderB);
        bench.Insert(ReaderA, HolderImage());
        Holmbrook& window = bench.Open();
        window.setStyle(QApplication::style());
        QVERIFY(bench.WaitLoaded(ReaderA));
        QVERIFY(QTest::qWaitForWindowExposed(&window, HangMs));

        // The window painted anew with what the load posted, then taken from
        // the screen once the X server shows it drawn, not blank.
        const auto colours = [](const QPixmap& shot) {
            const QImage image = shot.toImage();
            QSet<QRgb> seen;
            for (int y = 0; y < image.height(); y += 7)
                for (int x = 0; x < image.width(); x += 7)
                    seen.insert(image.pixel(x, y));
            return seen.size();
        };
        QPixmap shot;
        const bool drawn = QTest::qWaitFor([&] {
            window.repaint();
            shot = window.screen()->grabWindow(window.winId());
            return !shot.isNull() && colours(shot) > 20;
        }, HangMs);
        QVERIFY(!shot.isNull());
        QCOMPARE(shot.size(), window.size());
        QVERIFY2(drawn, "the window is drawn, not blank");

        const QString path = QStringLiteral(KESTRONA_SCREENSHOT);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QVERIFY(shot.save(path, "PNG"));
        qInfo("screenshot: %s", qPrintable(path));
    }
};

QTEST_MAIN(WindowScreenshot)
#include "WindowScreenshot.moc"
