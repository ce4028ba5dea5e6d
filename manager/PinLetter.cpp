/*
 * Builds and prints the PIN letter. Block wraps each of the five slots' contents between the
 * opening and closing pieces of the Blocks table: the escaped service texts, the print time or the
 * PIN. Print stretches the template image across the whole page, then lays each block out in turn
 * with one QTextDocument, scaled from the 892 x 1262 logical page to the printer's pixels. The
 * intermediate copies of the PIN go to WipeSecret or Wipe as soon as the next copy exists, and the
 * destructor passes the PIN member to WipeSecret.
 */
#include "manager/PinLetter.h"

#include "Terminal/Card/SecretWipe.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QTextDocument>

#include <string>
#include <utility>

using Dov::Ziruvorozo::Terminal::WipeSecret;

namespace {

// The logical page the blocks are placed in.
constexpr double LogicalWidth = 892.0;
// Print scales each axis on its own, so the logical page keeps A4's shape only as closely as
// 892:1262 matches 210:297.
constexpr double LogicalHeight = 1262.0;

// Qt resource path of the letter background; the artwork program writes an image of this file name
// into its ResourceFiles folder.
const char* const Template = ":/Holmbrook/ResourceFiles/Kestrona_ResetPinTemplate.png";
// PinFont adds this file to the application font database on its first call.
const char* const MonospacedFont = ":/Holmbrook/ResourceFiles/MesloLGL-Regular.ttf";

// The HTML placed before and after a block's escaped contents; Block picks the row by block number
// minus one.
struct Fragments {
    const char* opening;
    const char* closing;
};

// Block 5 closes a bold element it never opened: its text keeps the weight
// of its cell style.
const Fragments Blocks[] = {
    {R"(<table style="position:absolute" cellpadding="0" cellspacing="0" )"
     R"(style="margin: 75px 0px 0px 74px;" >)"
     R"(<tr><td style="font-size:18px; font-family:Calibri; color:#000000;"><b>)",
     "</b></td></tr></table>"},
    {R"(<table style="position:absolute" cellpadding="0" cellspacing="0" )"
     R"(style="margin: 360px 0px 0px 40px;" width="80" >)"
     R"(<tr><td style="margin:10px 0px 0px 0px; font-size:12px; font-family:Calibri; color:#4f81bc"><b>)",
     "</b></td></tr></table>"},
    {R"(<table style="position:absolute" cellpadding="0" cellspacing="0" )"
     R"(style="margin: 360px 0px 0px 92px;" >)"
     R"(<tr><td style="font-size:12px; font-family:Calibri; color:#000000;">)",
     "</td></tr></table>"},
    {R"(<table style="position:absolute" cellpadding="0" cellspacing="0" )"
     R"(style="margin: 97px 0px 0px 0px;" width="275" >)"
     R"(<tr><td style="text-align:center; font-size:20px; font-family:Calibri; color:#000000;"><b>)",
     "</b></td></tr></table>"},
    {R"(<table style="position:absolute" cellpadding="0" cellspacing="0" )"
     R"(style="margin: 260px 0px 0px 0px;" width="275" >)"
     R"(<tr><td style="text-align:center; font-size:24px; color:#000000; font-weight: 900;">)",
     "</b></td></tr></table>"},
};

// The service's texts are shown as they are, never read as markup. The
// room is made once, so that no copy of a PIN is left behind by growing.
std::string Escaped(const std::string& text)
{
    std::string out;
    // No character grows beyond six bytes ("&quot;"), so with this reserve none of the appends
    // below reallocates.
    out.reserve(text.size() * 6);
    for (const char c : text) {
        // Only these four characters are replaced; every other byte, UTF-8 sequences included,
        // passes through unchanged.
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// An empty piece keeps its place between the separators.
std::string Joined(std::initializer_list<std::string> pieces)
{
    std::string out;
    bool first = true;
    for (const std::string& piece : pieces) {
        // Example: the pieces "A", "" and "B" give "A, , B".
        if (!first)
            out += ", ";
        first = false;
        out += Escaped(piece);
    }
    return out;
}

// The monospaced face of the PIN, registered once per process. Without it
// the PIN is printed in the system's fixed-pitch face.
QFont PinFont()
{
    // The lambda runs once, on the first call. addApplicationFont gives -1 when the file cannot be
    // loaded, and the families of -1 are an empty list, so the family stays empty for the life of
    // the process.
    static const QString family = [] {
        const QStringList families = QFontDatabase::applicationFontFamilies(
            QFontDatabase::addApplicationFont(QString::fromLatin1(MonospacedFont)));
        return families.isEmpty() ? QString() : families.first();
    }();
    if (family.isEmpty()) {
        // Same size, weight and slant as the loaded face below, so only the typeface differs.
        QFont fallback = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        fallback.setPointSize(22);
        fallback.setWeight(QFont::Weight(400));
        fallback.setItalic(false);
        return fallback;
    }
    return QFont(family, 22, 400, false);
}

// Overwrites a text that held the PIN, where this copy keeps it.
void Wipe(QString& text)
{
    // NUL characters are written over the text's whole length before clear drops it.
    if (!text.isEmpty())
        text.fill(QChar(u'\0'));
    text.clear();
}

} // namespace

PinLetter::PinLetter(Texts texts, std::string pin, QDateTime printedAt)
    : texts(std::move(texts))
    , pin(std::move(pin))
    , printedAt(std::move(printedAt))
{
}

PinLetter::~PinLetter()
{
    WipeSecret(pin);
}

std::string PinLetter::Block(int number) const
{
    std::string contents;
    // Numbers 1 to 5 choose the contents. Any other number returns an empty string before the
    // table is read, so Blocks[number - 1] stays within its five rows.
    switch (number) {
    case 1:
        contents = Escaped(texts.actionId);
        break;
    case 2:
        // Block 2 reads as day.month.year (two, two and four digits), then the 24-hour time, then
        // the request reference, joined by ", ". The two formatted values are escaped like the
        // reference.
        contents = Joined({printedAt.toString(QStringLiteral("dd.MM.yyyy")).toStdString(),
                           printedAt.toString(QStringLiteral("HH:mm")).toStdString(), texts.requestId});
        break;
    case 3:
        contents = Joined({texts.officeName, texts.officeContact});
        break;
    case 4:
        contents = Joined({texts.cardId, texts.userName, texts.userOib});
        break;
    case 5:
        // Block 5 is the only block that carries the PIN, so its returned HTML is passed to
        // WipeSecret by Print.
        contents = Escaped(pin);
        break;
    default:
        return std::string();
    }
    const Fragments& fragments = Blocks[number - 1];
    std::string block;
    // Reserved at the exact total of the three parts, so the appends fill one buffer and leave no
    // partial copy of the PIN in a freed one.
    block.reserve(std::char_traits<char>::length(fragments.opening) + contents.size()
                  + std::char_traits<char>::length(fragments.closing));
    block.append(fragments.opening).append(contents).append(fragments.closing);
    // The contents, which hold the PIN for block 5, are wiped once they are copied into the block.
    WipeSecret(contents);
    return block;
}

bool PinLetter::Print(QPrinter& printer) const
{
    // The page is set up before the painter begins, so its only page is already A4 at 300 dpi,
    // portrait.
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setResolution(300);
    printer.setPageOrientation(QPageLayout::Portrait);

    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    // At 300 dpi the full A4 rectangle, margins included, is about 2480 x 3508 pixels.
    const QRect page = printer.pageLayout().fullRectPixels(printer.resolution());
    const QImage background(QString::fromLatin1(Template));
    // Drawn before the scale below, so the template covers the whole device page, stretched to it
    // whatever its own size.
    painter.drawImage(QRectF(page), background, QRectF(background.rect()));

    QTextDocument document;
    document.setUndoRedoEnabled(false);
    // Laying the text out against the printer makes font metrics follow its resolution instead of
    // the screen's.
    document.documentLayout()->setPaintDevice(painter.device());
    // Maps logical units to pixels: 2480 / 892 and 3508 / 1262 both come to about 2.78.
    painter.scale(page.width() / LogicalWidth, page.height() / LogicalHeight);

    for (int number = 1; number <= 5; ++number) {
        // Block 5's cell names no font family, so this default gives the PIN its face. Blocks 1 to
        // 4 name Calibri in their cells and are laid out before the default changes.
        if (number == 5)
            document.setDefaultFont(PinFont());
        std::string block = Block(number);
        QString html = QString::fromUtf8(block.data(), int(block.size()));
        WipeSecret(block);
        // setHtml replaces the previous block, so one document serves all five, each drawn at the
        // absolute margins its table names.
        document.setHtml(html);
        Wipe(html);
        // The clip is the page rectangle read in logical units, larger than the 892 x 1262 page,
        // so no block is cut at its edge.
        document.drawContents(&painter, QRectF(page));
    }
    // Removes the last block, the PIN, from the document before the document is destroyed.
    document.clear();

    const bool ended = painter.end();
    // Success needs the painter to end and the printer to be neither in error nor aborted.
    return ended && printer.printerState() != QPrinter::Error && printer.printerState() != QPrinter::Aborted;
}
