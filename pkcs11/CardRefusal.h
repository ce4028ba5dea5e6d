#pragma once

#include "Terminal/Foundation/TerminalException.h"

#include <cstdint>

namespace Dov::Ziruvorozo::Pkcs11 {

// What a card's refusal means to the module. Read from the status word the
// card library keeps on its exception (or on the exception it replaced),
// through one table: never from the message text.
class CardRefusal {
public:
    enum class Kind {
        // Anything the module gives no meaning of its own.
        Other,
        // 63Cx: the PIN was wrong; x tries are left.
        WrongPin,
        // 6983: the PIN is blocked; no try is left.
        PinBlocked,
    };

    explicit CardRefusal(const Terminal::TerminalException& e);

    Kind GetKind() const { return kind; }
    // The PIN needs the user's attention: wrong or blocked.
    bool IsPinRefused() const { return kind == Kind::WrongPin || kind == Kind::PinBlocked; }
    // Tries left after a wrong PIN: the low digit of 63Cx, else the two
    // hexadecimal digits the card library puts in the details; 0 when blocked.
    int TriesLeft() const { return triesLeft; }
    // The status word behind the failure; 0 when the card gave none.
    std::uint16_t GetStatusWord() const { return statusWord; }

private:
    Kind kind = Kind::Other;
    int triesLeft = 0;
    std::uint16_t statusWord = 0;
};

} // namespace Dov::Ziruvorozo::Pkcs11
