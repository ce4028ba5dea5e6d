#pragma once

#include "Terminal/Apdu/ICommandHandler.h"
#include "Terminal/Foundation/Conversions.h"

namespace Dov::Ziruvorozo::Terminal {

// The boot loader of a blank chip and its card manager. Every function sends
// through `handler` and treats a final status word other than 9000 and 6282
// as a refusal (-5 with the status word), as a card handler does, with the
// exceptions named below; the card's own -5 for those is turned into the
// same exceptions, so the caller sees one error whichever handler it passes.

// SELECT by name (00 A4 04 00) of the chip's root applet; `aid` is the chip's
// transport key. Fewer than 4 bytes: -4 "Invalid aid size." before anything
// is sent. 6984: -12 "Wrong Kt or Fused card".
void Select(ICommandHandler& handler, const bytes& aid);

// Boot-loader write of `data` at a three-byte address, sent as CLA = first
// address byte, INS D6, P1 P2 = the other two (an empty `data` sends no data
// field). An address of another length: -4 "Invalid address." before
// anything is sent. 6984: -4 "Number of data bytes in the APDU does not match
// Lc, the address is outside the allowed bounds or if the write command is
// sent before BOOT.".
void Write(ICommandHandler& handler, const bytes& address, const bytes& data);

// The chip's boot, protection and fuse commands (00 F0, 00 10, 00 00, no data).
void Boot(ICommandHandler& handler);
void Protect(ICommandHandler& handler);
void Fuse(ICommandHandler& handler);

// STORE DATA 80 E2 80 00 of data grouping 0070 with DF33 = FF: switches the
// card manager off once the applet is installed.
void DisableCardManager(ICommandHandler& handler);

} // namespace Dov::Ziruvorozo::Terminal
