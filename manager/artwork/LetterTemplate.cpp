/*
 * Renders the fixed background of the PIN letter into an A4 page image at 200 dots per inch, then
 * reduces it to an 8-bit palette image. Draw paints from top to bottom with one QPainter: the
 * letterhead with IconPainter's product icon, the opening sentence with a blank gap, the numbered
 * steps, a notice and a footer. A running y, advanced through Paragraph, makes each block start
 * below the previous one. Blank bands are reserved by moving y on, not by drawing anything. The
 * palette is built from the same ink constants the text is drawn with.
 */
#include "manager/artwork/LetterTemplate.h"

#include "manager/artwork/IconPainter.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

namespace {

const QColor Ink(30, 30, 30);
const QColor Accent(14, 67, 117);
const QColor Muted(110, 110, 110);

// The text column runs from x 140 to Width - 140, which is 1514, so paragraphs wrap within 1374
// pixels.
constexpr int Left = 140;
constexpr int Right = LetterTemplate::Width - 140;

QFont Font(const QString& family, int pixels, bool bold = false)
{
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Draws a paragraph in the text column from `top`; returns the next free line.
int Paragraph(QPainter& p, const QFont& font, const QString& text, int top, int indent = 0)
{
    p.setFont(font);
    // The column reaches down the full page height so boundingRect measures the whole wrapped text
    // without cutting it; only the bottom of the result is used.
    const QRect column(Left + indent, top, Right - Left - indent, LetterTemplate::Height);
    const QRect used = p.boundingRect(column, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
    p.drawText(column, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
    // QRect::bottom is top + height - 1, so adding 1 gives the first free row; a block starting at
    // y 700 that wraps to 80 pixels returns 780.
    return used.bottom() + 1;
}

} // namespace

QImage LetterTemplate::Draw(const QString& family)
{
    QImage page(Width, Height, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Letterhead
    p.drawImage(QRect(Left, 60, 120, 120), IconPainter::ProductIcon(120, 120));
    p.setPen(Accent);
    p.setFont(Font(family, 64, true));
    p.drawText(QPoint(Left + 150, 130), QStringLiteral("Kestrona"));
    p.setPen(Muted);
    p.setFont(Font(family, 26));
    p.drawText(QPoint(Left + 152, 172), QStringLiteral("Služba za identifikacijske kartice"));
    p.setPen(QPen(Accent, 4));
    p.drawLine(Left, 205, Right, 205);

    // First sentence, with a gap for the request's reference.
    p.setPen(Ink);
    const QFont body = Font(family, 32);
    p.setFont(body);
    p.drawText(QPoint(Left, 280), QStringLiteral("Poštovani,"));
    const QFontMetrics metrics(body);
    const QString before = QStringLiteral("na Vaš zahtjev broj");
    p.drawText(QPoint(Left, 340), before);
    // The gap starts 20 pixels after the measured words and is 420 pixels wide; the sentence
    // resumes 12 pixels past its end, so the printed reference must fit within those 420 pixels.
    const int gapStart = Left + metrics.horizontalAdvance(before) + 20;
    const int gapEnd = gapStart + 420;
    p.drawText(QPoint(gapEnd + 12, 340), QStringLiteral("Vaša je zaključana kartica"));
    p.drawText(QPoint(Left, 390),
               QStringLiteral("otključana i postavljen joj je novi inicijalni PIN, naveden u nastavku."));

    // Band under the sentence: left blank for the holder's identification.
    int y = 700;

    // Numbered steps for activating the card again.
    p.setPen(Accent);
    // Each block returns its own bottom and the caller adds the spacing: 20 pixels after the
    // heading and 18 between steps.
    y = Paragraph(p, Font(family, 34, true), QStringLiteral("Ponovna aktivacija kartice"), y) + 20;
    p.setPen(Ink);
    const QString steps[] = {
        QStringLiteral("1. Umetnite karticu u čitač i pokrenite program za upravljanje karticom."),
        QStringLiteral("2. U izborniku Kartica odaberite Aktiviraj karticu i upišite novi inicijalni PIN "
                       "naveden u ovom pismu."),
        QStringLiteral("3. Odaberite nove vrijednosti PIN-ova koje ćete koristiti i potvrdite ih. Nakon "
                       "uspješne aktivacije kartica je spremna za uporabu."),
    };
    for (const QString& step : steps)
        y = Paragraph(p, body, step, y, 0) + 18;

    // Band after the steps: left blank for the new PIN.
    y += 330;

    // Keeping the activation data safe.
    p.setPen(Accent);
    y = Paragraph(p, Font(family, 30, true), QStringLiteral("Važno"), y) + 12;
    p.setPen(Ink);
    y = Paragraph(p, Font(family, 28),
                  QStringLiteral("Inicijalni PIN služi samo za ponovnu aktivaciju kartice. Ne odajte ga nikome, "
                                 "ne zapisujte ga na karticu i ne čuvajte ga zajedno s njom. Nakon aktivacije "
                                 "uništite ovo pismo. Ako pismo niste očekivali, odmah se javite izdavatelju "
                                 "kartice."),
                  y);

    // Footer with the issuer's registration data.
    p.setPen(QPen(Muted, 2));
    // The footer rule and text are placed up from the page bottom (the rule sits at y 2149),
    // independently of the running y.
    p.drawLine(Left, Height - 190, Right, Height - 190);
    p.setPen(Muted);
    p.setFont(Font(family, 22));
    p.drawText(QRect(Left, Height - 175, Right - Left, 120), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               QStringLiteral("Kestrona d.o.o. · Upisano u sudski registar pod MBS 000000000 · OIB 00000000000\n"
                              "Temeljni kapital uplaćen u cijelosti · www.kestrona.example"));
    // The painter is ended before the page is converted, so every stroke is already in the image.
    p.end();

    // A palette of the page's own inks, each faded to white for the
    // antialiased edges, and a coarse cube for the letterhead mark; the
    // nearest colour is taken, so white stays pure white.
    QList<QRgb> palette;
    const auto ramp = [&palette](const QColor& ink, int steps) {
        for (int i = 0; i < steps; ++i) {
            // t runs from 0 to 1, so the first entry is pure white and the last is the ink itself;
            // for Accent at t = 0.5, red is 255 + (14 - 255) * 0.5 = 134.5, truncated to 134.
            const double t = static_cast<double>(i) / (steps - 1);
            palette << qRgb(static_cast<int>(255 + (ink.red() - 255) * t), static_cast<int>(255 + (ink.green() - 255) * t),
                            static_cast<int>(255 + (ink.blue() - 255) * t));
        }
    };
    ramp(Ink, 80);
    ramp(Accent, 80);
    ramp(Muted, 40);
    // The cube uses the levels 0, 127 and 254, giving 27 colours; together with the ramps of 80,
    // 80, 40 and 29 entries the palette holds exactly 256 colours, the most an 8-bit index can
    // address.
    for (int r = 0; r < 3; ++r)
        for (int g = 0; g < 3; ++g)
            for (int b = 0; b < 3; ++b)
                palette << qRgb(r * 127, g * 127, b * 127);
    ramp(QColor(214, 168, 54), 29);
    QImage stored = page.convertToFormat(QImage::Format_Indexed8, palette, Qt::ThresholdDither);
    // 200 dots per inch divided by 0.0254 metres per inch is about 7874.02 dots per metre, which
    // rounds to 7874.
    const int dotsPerMeter = static_cast<int>(DotsPerInch / 0.0254 + 0.5);
    stored.setDotsPerMeterX(dotsPerMeter);
    stored.setDotsPerMeterY(dotsPerMeter);
    return stored;
}
