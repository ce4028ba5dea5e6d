/*
 * Converts card record values to and from what the card view shows. Dates move between the fixed
 * "yyyy-MM-dd" text and a QDate, or the system short format. Picture bytes become a pixmap of
 * fixed width, and a TerminalException is thrown when they hold no image.
 */
#include "manager/ViewConversions.h"

#include "Terminal/Foundation/TerminalException.h"

#include <QCoreApplication>
#include <QImage>
#include <QLocale>

#include <climits>
#include <stdexcept>

using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::TerminalException;

QDate ViewConversions::ToQDate(const std::string& data)
{
    // Any length other than 10 gives a null date without parsing.
    if (data.size() != 10)
        return QDate();
    try {
        // stoi reads the leading digits of each field and throws when a field starts with no
        // number; the catch turns that into a null date.
        const int year = std::stoi(data.substr(0, 4), nullptr, 10);
        const int month = std::stoi(data.substr(5, 2), nullptr, 10);
        const int day = std::stoi(data.substr(8, 2), nullptr, 10);
        // QDate gives an invalid date when the numbers name no day, such as month 13.
        return QDate(year, month, day);
    } catch (const std::exception&) {
        return QDate();
    }
}

std::string ViewConversions::FromQDate(const QString& value)
{
    const QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
    // A text that does not match the system's short format gives an invalid date and so an empty
    // result.
    const QDate date = QDate::fromString(value, format);
    if (!date.isValid())
        return std::string();
    return date.toString(QStringLiteral("yyyy-MM-dd")).toUtf8().toStdString();
}

QPixmap ViewConversions::ToQPixmap(const Dov::Ziruvorozo::Terminal::bytes& data)
{
    QImage image;
    // More bytes than an int counts cannot be a card's picture.
    if (data.size() <= static_cast<std::size_t>(INT_MAX))
        image.loadFromData(data.data(), static_cast<int>(data.size()));
    if (image.isNull()) {
        const QString message = QCoreApplication::translate(
            "Holmbrook", "Unable to display picture. Picture format not supported.");
        throw TerminalException(ErrorCode::InternalError, message.toUtf8().toStdString(), std::string());
    }
    const QPixmap pixmap = QPixmap::fromImage(image);
    // Height first, then width: a 400 x 200 picture becomes 284 x 142, then 142 x 71. The final
    // width is 142 and the height follows the aspect ratio.
    return pixmap.scaledToHeight(PictureWidth, Qt::SmoothTransformation)
        .scaledToWidth(PictureWidth, Qt::SmoothTransformation);
}
