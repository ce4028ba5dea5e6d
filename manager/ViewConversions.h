#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <QDate>
#include <QPixmap>
#include <QString>

#include <string>

// A text of the card library (UTF-8) as the view shows it.
inline QString Utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Conversions between the card records' values and what the card view shows.
// Card dates are 10-character texts "yyyy-MM-dd"; the view shows dates in
// the system locale's short format. All three are reentrant.
class ViewConversions {
public:
    // A null date for a text that is not 10 characters long or whose year,
    // month or day field does not start with a number; an invalid date when
    // the three numbers form no date. Never throws.
    static QDate ToQDate(const std::string& data);
    // The date a text in the system's short date format names, as
    // "yyyy-MM-dd"; empty when the text names no date. Never throws.
    static std::string FromQDate(const QString& value);
    // The picture bytes (any format Qt recognises by content) scaled to 142
    // pixels wide. Bytes that hold no picture raise -1 with the translated
    // "Unable to display picture. Picture format not supported.".
    static QPixmap ToQPixmap(const Dov::Ziruvorozo::Terminal::bytes& data);

    static constexpr int PictureWidth = 142;
};
