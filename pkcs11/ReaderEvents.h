#pragma once

#include "Terminal/WinSCard/CardReader.h"

#include <memory>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Pkcs11 {

// Keeps the slots in step with the readers and cards. The reader context is
// not monitored: readers and cards are polled when an entry point asks about
// them, and the events of a poll run these handlers at once, on that thread,
// under the module lock. With `notify` the affected slot IDs are queued for
// C_WaitForSlotEvent. Card-library failures pass through to the entry point.
class ReaderEvents {
public:
    // The work of C_Initialize: the reader context (object cache on, no
    // monitoring), two slots for every reader, the signal connections. A
    // failure undoes all of it before it passes on.
    static void Start();
    // The work of C_Finalize under the lock: the event queue, the sessions,
    // the slots (last first) and the reader context are dropped.
    static void Stop();
    // Refreshes the reader list (readers that came or went raise their
    // events) and polls every remaining reader's card.
    static std::vector<std::shared_ptr<Terminal::WinSCard::CardReader>> Poll();

    // A reader gets a slot for key set "01" and one for "02", with the next
    // two slot IDs; a reader that has its slots already gets none.
    static void OnReaderInserted(std::string readerName, bool notify);
    // The reader's slots close their sessions, lose the reader and leave the
    // slot list; the "02" slot's event is queued before the "01" slot's.
    static void OnReaderRemoved(std::string readerName, bool notify);
    static void OnCardInserted(std::string readerName, bool notify);
    // The reader's slots close their sessions, which ends their logins.
    static void OnCardRemoved(std::string readerName, bool notify);
};

} // namespace Dov::Ziruvorozo::Pkcs11
