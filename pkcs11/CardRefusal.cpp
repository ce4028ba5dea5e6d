#include "pkcs11/CardRefusal.h"

#include "Terminal/Apdu/StatusWords.h"

#include <cctype>

namespace Dov::Ziruvorozo::Pkcs11 {

namespace {

using Terminal::TerminalException;
namespace StatusWords = Terminal::StatusWords;

// Status words, compared under a mask, and what they mean.
struct Row {
    std::uint16_t mask;
    std::uint16_t pattern;
    CardRefusal::Kind kind;
};

// 63Cx keeps the tries left in its low digit, which the mask leaves out.
constexpr std::uint16_t TriesDigit = 0x000F;

constexpr Row Table[] = {
    {0xFFF0, StatusWords::VerificationFailed, CardRefusal::Kind::WrongPin},
    {0xFFFF, StatusWords::AuthenticationBlocked, CardRefusal::Kind::PinBlocked},
};

// The status word behind a failure: its own, or that of the card failure it
// was raised in place of.
std::uint16_t StatusWordOf(const TerminalException& e)
{
    for (const TerminalException* at = &e; at != nullptr; at = at->Cause().get())
        if (at->StatusWord() != 0)
            return at->StatusWord();
    return 0;
}

// "0A" and the like; -1 for anything else.
int HexNumber(const std::string& text)
{
    if (text.empty() || text.size() > 2)
        return -1;
    int number = 0;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return -1;
        number = number * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
    }
    return number;
}

} // namespace

CardRefusal::CardRefusal(const TerminalException& e) : statusWord(StatusWordOf(e))
{
    bool byStatusWord = false;
    for (const Row& row : Table) {
        if ((statusWord & row.mask) == row.pattern) {
            kind = row.kind;
            byStatusWord = true;
            break;
        }
    }
    if (kind == Kind::Other && e.code == Terminal::ErrorCode::PinVerificationFailed)
        kind = Kind::WrongPin;
    if (kind == Kind::WrongPin) {
        const int fromDetails = HexNumber(e.details);
        triesLeft = byStatusWord ? statusWord & TriesDigit : (fromDetails < 0 ? 0 : fromDetails);
    }
}

} // namespace Dov::Ziruvorozo::Pkcs11
