// The view conversions between card values and what the card view shows, and
// the program's colour scheme.
#include "manager/ApplicationPalette.h"
#include "manager/ViewConversions.h"

#include "Terminal/Foundation/TerminalException.h"

#include <QBuffer>
#include <QImage>
#include <QLocale>
#include <QtTest>

using Dov::Ziruvorozo::Terminal::bytes;
using Dov::Ziruvorozo::Terminal::TerminalException;

namespace {

// Serialises the image into memory in the given format, so the conversion receives the bytes as an
// image file holds them.
bytes Encoded(const QImage& image, const char* format)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes(data.begin(), data.end());
}

} // namespace

// Each private slot is one QtTest case; a slot ending in _data supplies the rows for the slot of
// the same name.
class ConversionsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt makes an impossible date a null date too: only the valid ones compare.
    void toQDate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("date");
        QTest::newRow("card date") << "2024-03-15" << QDate(2024, 3, 15);
        QTest::newRow("other separators") << "2024/03/15" << QDate(2024, 3, 15);
        QTest::newRow("no such day") << "2024-02-30" << QDate();
        QTest::newRow("short month") << "2024-3-15" << QDate();
        QTest::newRow("empty") << "" << QDate();
        // The expected year 20 shows the year being taken from the digits before the letter.
        QTest::newRow("letter in the year") << "20a4-03-15" << QDate(20, 3, 15);
        QTest::newRow("no digits") << "abcd-ef-gh" << QDate();
        // The leading blank is skipped and the three digits become year 999.
        QTest::newRow("leading blank") << " 999-12-01" << QDate(999, 12, 1);
        QTest::newRow("out of range") << "2024-99999" << QDate();
    }

    void toQDate()
    {
        QFETCH(QString, text);
        QFETCH(QDate, date);
        const QDate result = ViewConversions::ToQDate(text.toStdString());
        QCOMPARE(result.isValid(), date.isValid());
        if (date.isValid())
            QCOMPARE(result, date);
    }

    // Dates come back from the view in the system's short format.
    void fromQDate()
    {
        QCOMPARE(ViewConversions::FromQDate(QString()), std::string());
        QCOMPARE(ViewConversions::FromQDate("not a date"), std::string());
        // The expected text depends on the machine's locale, so the short format is read from the
        // system rather than fixed.
        const QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
        const QString shown = QLocale::system().toString(QDate(2024, 3, 15), format);
        const bool twoDigitYear = !format.contains("yyyy");
        // QDate reads a two-digit year as 1900 to 1999.
        QCOMPARE(ViewConversions::FromQDate(shown), std::string(twoDigitYear ? "1924-03-15" : "2024-03-15"));
        // Whatever the year reading, the day survives the round trip through both conversions.
        QCOMPARE(ViewConversions::ToQDate(ViewConversions::FromQDate(shown)).day(), 15);
    }

    void toQPixmap()
    {
        // Both a portrait PNG and a wide JPG come out 142 pixels wide.
        const QPixmap portrait = ViewConversions::ToQPixmap(Encoded(QImage(300, 400, QImage::Format_RGB32), "PNG"));
        QCOMPARE(portrait.width(), 142);
        const QPixmap wide = ViewConversions::ToQPixmap(Encoded(QImage(600, 100, QImage::Format_RGB32), "JPG"));
        QCOMPARE(wide.width(), 142);

        // Both an empty buffer and four bytes that are no image give code -1 with the fixed
        // message and empty details.
        for (const bytes& bad : {bytes{}, bytes{0x01, 0x02, 0x03, 0x04}}) {
            try {
                ViewConversions::ToQPixmap(bad);
                QFAIL("no exception");
            } catch (const TerminalException& e) {
                QCOMPARE(e.Code(), -1);
                QCOMPARE(QString::fromStdString(e.message),
                         QString("Unable to display picture. Picture format not supported."));
                QVERIFY(e.details.empty());
            }
        }
    }

    // Every role in every group, disabled included, has its fixed colour.
    void palette()
    {
        // Built from a default palette, every role from 0 up to RoleCount must hold a solid brush
        // in all three groups, in the colour ColorName gives for that role.
        const QPalette palette = ApplicationPalette::Make(QPalette());
        const QPalette::ColorGroup groups[] = {QPalette::Active, QPalette::Inactive, QPalette::Disabled};
        for (int role = 0; role < ApplicationPalette::RoleCount; ++role) {
            for (QPalette::ColorGroup group : groups) {
                const QBrush brush = palette.brush(group, static_cast<QPalette::ColorRole>(role));
                QCOMPARE(brush.style(), Qt::SolidPattern);
                QCOMPARE(brush.color().name(), QString::fromLatin1(ApplicationPalette::ColorName(role)));
            }
        }
        // These spot checks pin actual colours, so a change in ColorName's table cannot pass
        // unnoticed.
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::WindowText), QColor("#000000"));
        QCOMPARE(palette.color(QPalette::Active, QPalette::Highlight), QColor("#a5cdff"));
        QCOMPARE(palette.color(QPalette::Inactive, QPalette::Window), QColor("#ececec"));
        QCOMPARE(palette.color(QPalette::Active, QPalette::Link), QColor("#094fd1"));
    }
};

// QTEST_MAIN supplies main, and the moc include is needed because the Q_OBJECT class is declared
// in this source file.
QTEST_MAIN(ConversionsTest)
#include "ConversionsTest.moc"
