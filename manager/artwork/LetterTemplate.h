#pragma once

#include <QImage>
#include <QString>

// The PIN letter's background: one A4 page at 200 dots per inch with the
// letterhead, the fixed Croatian letter and the footer, leaving blank the gap
// in the first sentence, the band under it and the band after the numbered
// steps, where the program prints the card holder's data and the new PIN.
class LetterTemplate {
public:
    static constexpr int Width = 1654;
    static constexpr int Height = 2339;
    static constexpr int DotsPerInch = 200;

    // `family` is the font family the text is set in. The result is a
    // palette image, as it is stored.
    static QImage Draw(const QString& family);
};
