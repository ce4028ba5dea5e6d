// The busy spinner, the busy indicator, the information box and the hex
// validator.
#include "manager/widgets/QBusyIndicator.h"
#include "manager/widgets/QHexValidator.h"
#include "manager/widgets/QInfoBox.h"
#include "manager/widgets/QSpinner.h"

#include <QLabel>
#include <QPainter>
#include <QTimerEvent>
#include <QtTest>

namespace {

// Paints the spinner into a transparent picture; the number of pixels it touched.
int PaintedPixels(QSpinner& spinner)
{
    // The picture starts fully transparent, so any pixel with nonzero alpha was painted by the
    // spinner.
    QImage picture(spinner.size(), QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    // Without DrawWindowBackground only the spinner's own painting reaches the picture; the
    // default flags would also fill the background and make every pixel count as painted.
    spinner.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    int painted = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            painted += qAlpha(picture.pixel(x, y)) != 0 ? 1 : 0;
    return painted;
}

} // namespace

class WidgetsTest : public QObject {
    Q_OBJECT

private slots:
    void spinnerGeometry_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("radius");
        QTest::addColumn<QRect>("capsule");
        QTest::newRow("20 x 20") << QSize(20, 20) << 6 << 2 << 1 << QRect(-1, -9, 2, 4);
        // side 33 takes the slimmer factor
        QTest::newRow("40 x 33") << QSize(40, 33) << 10 << 2 << 1 << QRect(-1, -16, 2, 8);
        QTest::newRow("32 x 32") << QSize(32, 32) << 10 << 3 << 1 << QRect(-1, -15, 3, 8);
    }

    void spinnerGeometry()
    {
        QFETCH(QSize, size);
        QFETCH(int, length);
        QFETCH(int, width);
        QFETCH(int, radius);
        QFETCH(QRect, capsule);
        // Measure is static, so the geometry is checked for a size without making a widget.
        const auto g = QSpinner::Measure(size.width(), size.height());
        QCOMPARE(g.capsuleLength, length);
        QCOMPARE(g.capsuleWidth, width);
        QCOMPARE(g.cornerRadius, radius);
        QCOMPARE(g.capsule, capsule);
    }

    void spinnerPaintsOnlyWhenShown()
    {
        QSpinner spinner;
        spinner.resize(20, 20);
        QCOMPARE(spinner.sizeHint(), QSize(20, 20));
        // The spinner keeps itself square: any width gives the same height.
        QCOMPARE(spinner.heightForWidth(37), 37);
        // A stopped spinner that is not displayed when stopped paints nothing at all.
        QCOMPARE(PaintedPixels(spinner), 0);
        spinner.setDisplayedWhenStopped(true);
        QVERIFY(PaintedPixels(spinner) > 0);
        spinner.setDisplayedWhenStopped(false);
        spinner.startAnimation();
        QVERIFY(spinner.isAnimated());
        QVERIFY(PaintedPixels(spinner) > 0);
        spinner.stopAnimation();
        QVERIFY(!spinner.isAnimated());
        QCOMPARE(PaintedPixels(spinner), 0);
    }

    // Each timer event turns the leading capsule by 30 degrees; a full turn
    // takes twelve; starting again resets the angle without a second timer.
    void spinnerTurns()
    {
        QSpinner spinner;
        spinner.startAnimation();
        for (int tick = 1; tick <= 13; ++tick) {
            // The event is sent straight to the spinner, so the test does not wait for the
            // spinner's own timer. It relies on the handler advancing for a timer id of 0.
            QTimerEvent event(0);
            QApplication::sendEvent(&spinner, &event);
            // The angle wraps after twelve ticks: tick 12 gives 360 % 360 = 0 and tick 13 gives
            // 30.
            QCOMPARE(spinner.angle(), (tick * 30) % 360);
        }
        spinner.startAnimation();
        QCOMPARE(spinner.angle(), 0);
        QVERIFY(spinner.isAnimated());
        // A new delay keeps a running spinner running, and at 771 it does not start a stopped one.
        spinner.setAnimationDelay(10);
        QCOMPARE(spinner.property("delay").toInt(), 10);
        QVERIFY(spinner.isAnimated());
        spinner.stopAnimation();
        spinner.setAnimationDelay(75);
        QVERIFY(!spinner.isAnimated());
    }

    void spinnerProperties()
    {
        QSpinner spinner;
        QCOMPARE(spinner.property("delay").toInt(), 75);
        QCOMPARE(spinner.property("color").value<QColor>(), QColor(Qt::black));
        // QObject::setProperty returns true only for a declared Q_PROPERTY; a misspelt name would
        // add a dynamic property and return false.
        QVERIFY(spinner.setProperty("color", QColor(Qt::red)));
        QCOMPARE(spinner.color(), QColor(Qt::red));
        QVERIFY(spinner.setProperty("displayedWhenStopped", true));
        QVERIFY(spinner.isDisplayedWhenStopped());
        QCOMPARE(spinner.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(spinner.focusPolicy(), Qt::NoFocus);
    }

    // Visible exactly while busy; a repeated state changes nothing.
    void busyIndicator()
    {
        QWidget window;
        auto* indicator = new QBusyIndicator(&window);
        // The parent is shown so that isVisible reflects the indicator's own state; children of a
        // hidden window are never visible.
        window.show();
        QVERIFY(!indicator->isVisible());
        QVERIFY(!indicator->isBusy());

        indicator->setIsBusy(false);
        QVERIFY(!indicator->isVisible());

        indicator->setIsBusy(true);
        QVERIFY(indicator->isVisible());
        QVERIFY(indicator->spinner()->isAnimated());
        QTimerEvent tick(0);
        QApplication::sendEvent(indicator->spinner(), &tick);
        // After the single tick at 803 the angle is 30; a restart would have set it back to 0.
        indicator->setIsBusy(true); // no restart: the angle stays
        QCOMPARE(indicator->spinner()->angle(), 30);
        QVERIFY(indicator->property("isBusy").toBool());

        indicator->setIsBusy(false);
        QVERIFY(!indicator->isVisible());
        QVERIFY(!indicator->spinner()->isAnimated());
    }

    void busyText()
    {
        QBusyIndicator indicator;
        auto* label = indicator.findChild<QLabel*>();
        QVERIFY(label != nullptr);
        indicator.setBusyText("Loading Data...");
        QCOMPARE(indicator.busyText(), QString("Loading Data..."));
        QVERIFY(indicator.setProperty("busyText", QString("Locking card...")));
        QCOMPARE(label->text(), QString("Locking card..."));
        QVERIFY(!indicator.isVisible()); // text alone does not show it
    }

    void infoBox()
    {
        QInfoBox box;
        QVERIFY(box.isHidden());
        box.setText("Please insert the card into reader");
        QCOMPARE(box.property("text").toString(), QString("Please insert the card into reader"));
        const auto labels = box.findChildren<QLabel*>();
        QCOMPARE(labels.size(), 2);
        QVERIFY(!labels[0]->pixmap().isNull()); // the help symbol
        // The text label's font is two points larger than a default label's.
        QCOMPARE(labels[1]->font().pointSizeF(), QLabel().font().pointSizeF() + 2.0);
    }

    void hexValidator_data()
    {
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("pos");
        QTest::addColumn<bool>("acceptable");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("outputPos");

        // The separator goes in before the third digit and the cursor moves past it: pos 6 becomes
        // 7.
        QTest::newRow("colon: third digit gets a separator") << ":" << "AB:CDE" << 6 << true << "AB:CD:E" << 7;
        // The dangling separator is removed and the cursor moves back with it, from 3 to 2.
        QTest::newRow("colon: trailing separator dropped") << ":" << "AB:" << 3 << true << "AB" << 2;
        // An invalid input leaves both the text and the cursor as they were.
        QTest::newRow("colon: not hex") << ":" << "ABZ" << 3 << false << "ABZ" << 3;
        QTest::newRow("colon: empty") << ":" << "" << 0 << true << "" << 0;
        QTest::newRow("colon: pairs without separator") << ":" << "ABCD" << 4 << true << "ABCD" << 4;
        QTest::newRow("colon: lower case") << ":" << "ab:cd" << 5 << true << "ab:cd" << 5;
        QTest::newRow("none: three digits") << "" << "ABC" << 3 << true << "ABC" << 3;
        QTest::newRow("none: four digits") << "" << "ABCD" << 4 << true << "ABCD" << 4;
        QTest::newRow("none: not hex") << "" << "ABCG" << 4 << false << "ABCG" << 4;
        QTest::newRow("none: separator refused") << "" << "AB:CD" << 5 << false << "AB:CD" << 5;
        // A separator is the character itself, not a pattern.
        QTest::newRow("dot: stands for itself") << "." << "ABxCD" << 5 << false << "ABxCD" << 5;
        QTest::newRow("dot: as separator") << "." << "AB.CDE" << 6 << true << "AB.CD.E" << 7;
    }

    void hexValidator()
    {
        QFETCH(QString, separator);
        QFETCH(QString, input);
        QFETCH(int, pos);
        QFETCH(bool, acceptable);
        QFETCH(QString, output);
        QFETCH(int, outputPos);
        // A null QChar means no separator, so any non-hex character, ':' included, makes the input
        // invalid.
        QHexValidator validator(separator.isEmpty() ? QChar() : separator[0]);
        // validate rewrites input and pos in place, so both are compared after the call.
        QCOMPARE(validator.validate(input, pos), acceptable ? QValidator::Acceptable : QValidator::Invalid);
        QCOMPARE(input, output);
        QCOMPARE(pos, outputPos);
    }
};

QTEST_MAIN(WidgetsTest)
#include "WidgetsTest.moc"
