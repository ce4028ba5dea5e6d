#pragma once

namespace Dov::Ziruvorozo::Terminal {

class Card;

// Uses up the retry counter of every PIN the card marks as locking it when
// blocked (the third byte of its A5 template is 2), in the order "01", "02",
// "03", "05": each is presented empty once more than it has tries left. A
// PIN that cannot be read or presented is passed over; whether the card
// locked is read from its applet status afterwards. Runs inside the
// caller's transaction and channel.
void BlockLockingPins(Card& card);

} // namespace Dov::Ziruvorozo::Terminal
