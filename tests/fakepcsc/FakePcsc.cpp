/*
 * Answers the PC/SC C calls from a model kept in this process: readers, cards, contexts and
 * handles live in one static State behind a recursive mutex. Test-side functions add readers,
 * insert, remove, reset or mute cards, stop and restart the service and queue scripted results.
 * Each SCard call first passes Enter (hook, count, scripted result), then checks its context or
 * handle against the model the way pcsc-lite reports it. A card generation and a reset counter let
 * an older handle notice removal or reset, and a service epoch retires contexts across restarts.
 * Reset() clears the whole model between tests.
 */
#include "FakePcsc.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace FakePcsc {
namespace {

// One reader slot; a card is present while hasCard is set, and its fields stay in place after
// removal until the next InsertCard.
struct Reader {
    std::string name;
    bool hasCard = false;
    bool mute = false;
    Bytes atr;
    DWORD protocol = SCARD_PROTOCOL_T1;
    std::uint64_t cardGeneration = 0; // a new card each insertion
    // Compared with Handle::resetsSeen; a difference makes that handle report SCARD_W_RESET_CARD.
    std::uint64_t resets = 0;
    // Counts insertions, removals and mute changes; SCardGetStatusChange reports its low 16 bits
    // in the upper half of dwEventState.
    std::uint32_t events = 0;
    // The handle that owns this reader's transaction, 0 while none does.
    SCARDHANDLE transactionHolder = 0;
    Responder responder;
    ResetHandler onReset;
};

// What a handle saw of its reader at connect time; CheckHandle compares it with the reader now.
struct Handle {
    SCARDCONTEXT context = 0;
    std::string reader;
    std::uint64_t cardGeneration = 0;
    std::uint64_t resetsSeen = 0;
    DWORD protocol = 0;
};

struct State {
    std::recursive_mutex mutex;
    // Waited on by SCardBeginTransaction; notified wherever a holder may be released or the
    // service stops.
    std::condition_variable_any transactionEnded;
    bool running = true;
    LONG stoppedCode = SCARD_E_SERVICE_STOPPED;
    // Each context records the epoch it was made in; Reset and StartService bump it so older
    // contexts answer SCARD_E_INVALID_HANDLE.
    std::uint64_t serviceEpoch = 1;
    std::map<SCARDCONTEXT, std::uint64_t> contexts; // context -> service epoch
    // Both counters only grow, and Reset leaves them as they are, so a number from an earlier test
    // is never handed out again and stays unknown.
    SCARDCONTEXT nextContext = 0x1000;
    SCARDHANDLE nextHandle = 0x2000;
    std::vector<Reader> readers;
    std::map<SCARDHANDLE, Handle> handles;
    // Per call, results that Enter returns in order instead of running the call.
    std::map<Call, std::deque<LONG>> failures;
    // Results SCardTransmit returns after the responder has answered, so the command still counts
    // as sent.
    std::deque<LONG> lostAnswers;
    std::map<Call, int> counts;
    std::vector<Bytes> sent;
    DWORD lastTransmitProtocol = 0;
    // 0xFFFF marks that no disconnect happened since Reset.
    DWORD lastDisconnectDisposition = 0xFFFF;
    std::function<void(Call)> hook;
};

// Function-local static: built on first use and shared by every thread.
State& S()
{
    static State state;
    return state;
}

// GET DATA (FF CA) of at least four bytes gets a four-byte UID with 90 00; any other command gets
// 90 00 alone.
Bytes DefaultResponse(const Bytes& command)
{
    if (command.size() >= 4 && command[0] == 0xFF && command[1] == 0xCA)
        return {0x01, 0x02, 0x03, 0x04, 0x90, 0x00};
    return {0x90, 0x00};
}

// Returns a pointer into the vector, which adding or removing a reader moves, so callers hold the
// mutex while they use it.
Reader* FindReader(const std::string& name)
{
    for (auto& reader : S().readers)
        if (reader.name == name)
            return &reader;
    return nullptr;
}

// The card in `reader` was reset: every other handle sees it, and the card
// answers to the reset.
void NoteReset(Reader& reader)
{
    // Callers hold the mutex, so the reset handler runs under it.
    ++reader.resets;
    if (reader.onReset) {
        Bytes atr = reader.onReset();
        // A handler that gives an empty ATR keeps the card's previous one.
        if (!atr.empty())
            reader.atr = std::move(atr);
    }
}

// Common entry: hook, count, scripted failure. Returns true with `result`
// set when the call is answered by the script.
bool Enter(Call call, LONG& result)
{
    // The hook is copied under the lock and called outside it, so it may block without holding up
    // other threads.
    std::function<void(Call)> hook;
    {
        std::lock_guard<std::recursive_mutex> lock(S().mutex);
        hook = S().hook;
    }
    if (hook)
        hook(call);
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    // Counted before the script is consulted, so a call answered by FailNext is counted too.
    ++S().counts[call];
    auto& queue = S().failures[call];
    if (queue.empty())
        return false;
    result = queue.front();
    queue.pop_front();
    return true;
}

// Callers hold the mutex. Order matters: an unknown context wins, then a stopped service, then a
// stale epoch. A context made in epoch 1 answers stoppedCode after StopService, and
// SCARD_E_INVALID_HANDLE once StartService has moved to epoch 2.
LONG CheckContext(SCARDCONTEXT context)
{
    const auto found = S().contexts.find(context);
    if (found == S().contexts.end())
        return SCARD_E_INVALID_HANDLE;
    if (!S().running)
        return S().stoppedCode;
    if (found->second != S().serviceEpoch)
        return SCARD_E_INVALID_HANDLE;
    return SCARD_S_SUCCESS;
}

// The state of a card handle as pcsc-lite reports it.
LONG CheckHandle(SCARDHANDLE hCard, Handle*& handle, Reader*& reader)
{
    // The checks go from context to reader to card to reset, so a card that was removed and reset
    // reports SCARD_W_REMOVED_CARD.
    const auto found = S().handles.find(hCard);
    if (found == S().handles.end())
        return SCARD_E_INVALID_HANDLE;
    handle = &found->second;
    const LONG context = CheckContext(handle->context);
    if (context != SCARD_S_SUCCESS)
        return context;
    reader = FindReader(handle->reader);
    if (reader == nullptr)
        return SCARD_E_READER_UNAVAILABLE;
    // A newer generation means the card was replaced even though a card is present again.
    if (!reader->hasCard || reader->cardGeneration != handle->cardGeneration)
        return SCARD_W_REMOVED_CARD;
    if (handle->resetsSeen != reader->resets)
        return SCARD_W_RESET_CARD;
    return SCARD_S_SUCCESS;
}

// Callers hold the mutex; frees every reader held by hCard and wakes waiting transactions.
void ReleaseTransactions(SCARDHANDLE hCard)
{
    for (auto& reader : S().readers)
        if (reader.transactionHolder == hCard) {
            reader.transactionHolder = 0;
            S().transactionEnded.notify_all();
        }
}

} // namespace

// Clears every context, reader, handle, script and record; the epoch bump also retires any context
// number kept from before.
void Reset()
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    auto& s = S();
    s.running = true;
    s.stoppedCode = SCARD_E_SERVICE_STOPPED;
    ++s.serviceEpoch;
    s.contexts.clear();
    s.readers.clear();
    s.handles.clear();
    s.failures.clear();
    s.lostAnswers.clear();
    s.counts.clear();
    s.sent.clear();
    s.lastTransmitProtocol = 0;
    s.lastDisconnectDisposition = 0xFFFF;
    s.hook = nullptr;
    // Waiting SCardBeginTransaction calls wake and then find their handle gone.
    s.transactionEnded.notify_all();
}

void AddReader(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    // A duplicate name is ignored, so reader names stay unique.
    if (FindReader(name) == nullptr) {
        Reader reader;
        reader.name = name;
        S().readers.push_back(std::move(reader));
    }
}

void RemoveReader(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    auto& readers = S().readers;
    // Handles left on this reader then answer SCARD_E_READER_UNAVAILABLE; woken transaction
    // waiters see that too.
    readers.erase(std::remove_if(readers.begin(), readers.end(), [&](const Reader& r) { return r.name == name; }),
                  readers.end());
    S().transactionEnded.notify_all();
}

// An unknown reader is ignored. The new generation makes older handles report a removed card even
// without a RemoveCard before, and the mute flag is cleared; the reset count is kept.
void InsertCard(const std::string& name, const Bytes& atr, DWORD protocol)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    Reader* reader = FindReader(name);
    if (reader == nullptr)
        return;
    reader->hasCard = true;
    reader->mute = false;
    reader->atr = atr;
    reader->protocol = protocol;
    ++reader->cardGeneration;
    ++reader->events;
}

void RemoveCard(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    Reader* reader = FindReader(name);
    if (reader == nullptr)
        return;
    // Removal drops the transaction at once so no waiter keeps blocking on a holder whose card is
    // gone.
    reader->hasCard = false;
    reader->transactionHolder = 0;
    ++reader->events;
    S().transactionEnded.notify_all();
}

void ResetCard(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    Reader* reader = FindReader(name);
    if (reader == nullptr)
        return;
    // Unlike a reset through a handle, no handle catches up here: every handle on the reader
    // reports SCARD_W_RESET_CARD.
    NoteReset(*reader);
    reader->transactionHolder = 0;
    S().transactionEnded.notify_all();
}

void SetMute(const std::string& name, bool mute)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    if (Reader* reader = FindReader(name)) {
        reader->mute = mute;
        ++reader->events;
    }
}

void SetResponder(const std::string& name, Responder responder)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    if (Reader* reader = FindReader(name))
        reader->responder = std::move(responder);
}

void SetResetHandler(const std::string& name, ResetHandler onReset)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    if (Reader* reader = FindReader(name))
        reader->onReset = std::move(onReset);
}

// Existing contexts answer `code` from then on; new SCardEstablishContext calls answer
// SCARD_E_NO_SERVICE.
void StopService(LONG code)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    S().running = false;
    S().stoppedCode = code;
    S().transactionEnded.notify_all();
}

// The epoch bump makes contexts made before the restart answer SCARD_E_INVALID_HANDLE; new ones
// must be established.
void StartService()
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    S().running = true;
    ++S().serviceEpoch;
}

// Appends `times` copies; zero or fewer appends nothing.
void FailNext(Call call, LONG result, int times)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    for (int i = 0; i < times; ++i)
        S().failures[call].push_back(result);
}

void LoseNextAnswer(LONG result)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    S().lostAnswers.push_back(result);
}

void SetCallHook(std::function<void(Call)> hook)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    S().hook = std::move(hook);
}

int Count(Call call)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    // Reading an uncounted call inserts and returns 0.
    return S().counts[call];
}

std::vector<Bytes> Sent()
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    return S().sent;
}

DWORD LastTransmitProtocol()
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    return S().lastTransmitProtocol;
}

DWORD LastDisconnectDisposition()
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    return S().lastDisconnectDisposition;
}

int OpenContexts()
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    return static_cast<int>(S().contexts.size());
}

int OpenHandles()
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    return static_cast<int>(S().handles.size());
}

SCARDHANDLE TransactionHolder(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    Reader* reader = FindReader(name);
    return reader == nullptr ? 0 : reader->transactionHolder;
}

} // namespace FakePcsc

using namespace FakePcsc;

extern "C" {

// SCardTransmit compares dwProtocol of the structure it is given with the handle's protocol.
const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};

LONG SCardEstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT phContext)
{
    LONG result = 0;
    // A scripted result returns before any state check, leaving *phContext untouched.
    if (Enter(Call::EstablishContext, result))
        return result;
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    if (!S().running)
        return SCARD_E_NO_SERVICE;
    const SCARDCONTEXT context = S().nextContext++;
    S().contexts[context] = S().serviceEpoch;
    *phContext = context;
    return SCARD_S_SUCCESS;
}

LONG SCardReleaseContext(SCARDCONTEXT hContext)
{
    LONG result = 0;
    if (Enter(Call::ReleaseContext, result))
        return result;
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    // Releasing a context also drops its handles and any transactions they held.
    if (S().contexts.erase(hContext) == 0)
        return SCARD_E_INVALID_HANDLE;
    for (auto it = S().handles.begin(); it != S().handles.end();) {
        if (it->second.context == hContext) {
            ReleaseTransactions(it->first);
            it = S().handles.erase(it);
        } else {
            ++it;
        }
    }
    return SCARD_S_SUCCESS;
}

// Not passed through Enter: neither counted, hooked nor scripted.
LONG SCardIsValidContext(SCARDCONTEXT hContext)
{
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    return CheckContext(hContext);
}

// The list holds each name followed by a null and one more null at the end: readers "A" and "B"
// give "A\0B\0\0", size 5. With a null buffer only that size is returned.
LONG SCardListReaders(SCARDCONTEXT hContext, LPCSTR, LPSTR mszReaders, LPDWORD pcchReaders)
{
    LONG result = 0;
    if (Enter(Call::ListReaders, result))
        return result;
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    const LONG context = CheckContext(hContext);
    if (context != SCARD_S_SUCCESS)
        return context;
    if (S().readers.empty())
        return SCARD_E_NO_READERS_AVAILABLE;
    std::string list;
    for (const auto& reader : S().readers) {
        list += reader.name;
        list.push_back('\0');
    }
    list.push_back('\0');
    if (mszReaders == nullptr) {
        *pcchReaders = static_cast<DWORD>(list.size());
        return SCARD_S_SUCCESS;
    }
    if (*pcchReaders < list.size()) {
        *pcchReaders = static_cast<DWORD>(list.size());
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::memcpy(mszReaders, list.data(), list.size());
    *pcchReaders = static_cast<DWORD>(list.size());
    return SCARD_S_SUCCESS;
}

// The timeout is ignored: states are reported at once. An unknown reader ends the call with
// SCARD_E_UNKNOWN_READER, with earlier entries already filled.
LONG SCardGetStatusChange(SCARDCONTEXT hContext, DWORD, SCARD_READERSTATE* rgReaderStates, DWORD cReaders)
{
    LONG result = 0;
    if (Enter(Call::GetStatusChange, result))
        return result;
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    const LONG context = CheckContext(hContext);
    if (context != SCARD_S_SUCCESS)
        return context;
    for (DWORD i = 0; i < cReaders; ++i) {
        auto& state = rgReaderStates[i];
        const Reader* reader = FindReader(state.szReader);
        if (reader == nullptr)
            return SCARD_E_UNKNOWN_READER;
        DWORD event = reader->hasCard ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY;
        if (reader->hasCard && reader->mute)
            event |= SCARD_STATE_MUTE;
        // A card present after one event gives PRESENT with 1 in the upper half; passing that back
        // as dwCurrentState leaves CHANGED unset until the next event.
        event |= static_cast<DWORD>(reader->events & 0xFFFF) << 16;
        if (event != state.dwCurrentState)
            event |= SCARD_STATE_CHANGED;
        state.dwEventState = event;
        state.cbAtr = 0;
        if (reader->hasCard) {
            // The ATR is cut to MAX_ATR_SIZE to fit rgbAtr.
            state.cbAtr = static_cast<DWORD>(std::min<std::size_t>(reader->atr.size(), MAX_ATR_SIZE));
            std::memcpy(state.rgbAtr, reader->atr.data(), state.cbAtr);
        }
    }
    return SCARD_S_SUCCESS;
}

LONG SCardConnect(SCARDCONTEXT hContext, LPCSTR szReader, DWORD, DWORD dwPreferredProtocols, LPSCARDHANDLE phCard,
                  LPDWORD pdwActiveProtocol)
{
    LONG result = 0;
    if (Enter(Call::Connect, result))
        return result;
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    const LONG context = CheckContext(hContext);
    if (context != SCARD_S_SUCCESS)
        return context;
    const Reader* reader = FindReader(szReader);
    if (reader == nullptr)
        return SCARD_E_UNKNOWN_READER;
    if (!reader->hasCard)
        return SCARD_E_NO_SMARTCARD;
    if (reader->mute)
        return SCARD_W_UNRESPONSIVE_CARD;
    // Each card has one protocol; a preferred mask of 0 is accepted and gets that protocol.
    if ((dwPreferredProtocols & reader->protocol) == 0 && dwPreferredProtocols != 0)
        return SCARD_E_PROTO_MISMATCH;
    Handle handle;
    handle.context = hContext;
    handle.reader = reader->name;
    handle.cardGeneration = reader->cardGeneration;
    // The new handle starts up to date with the card, so earlier resets do not concern it.
    handle.resetsSeen = reader->resets;
    handle.protocol = reader->protocol;
    const SCARDHANDLE hCard = S().nextHandle++;
    S().handles[hCard] = handle;
    *phCard = hCard;
    if (pdwActiveProtocol != nullptr)
        *pdwActiveProtocol = reader->protocol;
    return SCARD_S_SUCCESS;
}

LONG SCardReconnect(SCARDHANDLE hCard, DWORD, DWORD, DWORD dwInitialization, LPDWORD pdwActiveProtocol)
{
    LONG result = 0;
    if (Enter(Call::Reconnect, result))
        return result;
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    Handle* handle = nullptr;
    Reader* reader = nullptr;
    const LONG state = CheckHandle(hCard, handle, reader);
    // A handle that only missed a reset is accepted, since reconnecting is how it catches up.
    if (state != SCARD_S_SUCCESS && state != SCARD_W_RESET_CARD)
        return state;
    // Resetting or unpowering counts as a new reset for every other handle and ends any
    // transaction on the reader.
    if (dwInitialization == SCARD_RESET_CARD || dwInitialization == SCARD_UNPOWER_CARD) {
        NoteReset(*reader);
        reader->transactionHolder = 0;
        S().transactionEnded.notify_all();
    }
    // Any other initialization only brings this handle up to date with the resets.
    handle->resetsSeen = reader->resets;
    if (pdwActiveProtocol != nullptr)
        *pdwActiveProtocol = handle->protocol;
    return SCARD_S_SUCCESS;
}

// Only the handle's existence is checked, so disconnecting still works after the service stopped
// or the card left.
LONG SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition)
{
    LONG result = 0;
    if (Enter(Call::Disconnect, result))
        return result;
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    const auto found = S().handles.find(hCard);
    if (found == S().handles.end())
        return SCARD_E_INVALID_HANDLE;
    S().lastDisconnectDisposition = dwDisposition;
    // A resetting disposition leaves other handles reporting SCARD_W_RESET_CARD.
    if (dwDisposition == SCARD_RESET_CARD || dwDisposition == SCARD_UNPOWER_CARD)
        if (Reader* reader = FindReader(found->second.reader))
            NoteReset(*reader);
    ReleaseTransactions(hCard);
    S().handles.erase(found);
    return SCARD_S_SUCCESS;
}

// Re-entrant for the holder. Each wake rechecks the handle, so removal, reset or a stopped service
// ends the wait with that state.
LONG SCardBeginTransaction(SCARDHANDLE hCard)
{
    LONG result = 0;
    if (Enter(Call::BeginTransaction, result))
        return result;
    std::unique_lock<std::recursive_mutex> lock(S().mutex);
    // As the daemon does, until the holder ends its transaction; the
    // deadline only turns a test that never ends it into a failure. Threads
    // that take turns on a busy machine wait long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        Handle* handle = nullptr;
        Reader* reader = nullptr;
        const LONG state = CheckHandle(hCard, handle, reader);
        if (state != SCARD_S_SUCCESS)
            return state;
        if (reader->transactionHolder == 0 || reader->transactionHolder == hCard) {
            reader->transactionHolder = hCard;
            return SCARD_S_SUCCESS;
        }
        if (S().transactionEnded.wait_until(lock, deadline) == std::cv_status::timeout)
            return SCARD_E_TIMEOUT;
    }
}

LONG SCardEndTransaction(SCARDHANDLE hCard, DWORD)
{
    LONG result = 0;
    if (Enter(Call::EndTransaction, result))
        return result;
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    Handle* handle = nullptr;
    Reader* reader = nullptr;
    const LONG state = CheckHandle(hCard, handle, reader);
    if (state != SCARD_S_SUCCESS)
        return state;
    // Only the holding handle may end the transaction.
    if (reader->transactionHolder != hCard)
        return SCARD_E_NOT_TRANSACTED;
    reader->transactionHolder = 0;
    S().transactionEnded.notify_all();
    return SCARD_S_SUCCESS;
}

LONG SCardStatus(SCARDHANDLE hCard, LPSTR mszReaderName, LPDWORD pcchReaderLen, LPDWORD pdwState,
                 LPDWORD pdwProtocol, LPBYTE pbAtr, LPDWORD pcbAtrLen)
{
    LONG result = 0;
    if (Enter(Call::Status, result))
        return result;
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    Handle* handle = nullptr;
    Reader* reader = nullptr;
    const LONG state = CheckHandle(hCard, handle, reader);
    if (state != SCARD_S_SUCCESS)
        return state;
    if (pcchReaderLen != nullptr) {
        // The length includes the terminating null; a null name buffer asks only for the size.
        const DWORD needed = static_cast<DWORD>(reader->name.size() + 1);
        if (mszReaderName != nullptr) {
            if (*pcchReaderLen < needed)
                return SCARD_E_INSUFFICIENT_BUFFER;
            std::memcpy(mszReaderName, reader->name.c_str(), needed);
        }
        *pcchReaderLen = needed;
    }
    if (pdwState != nullptr)
        *pdwState = SCARD_PRESENT | SCARD_POWERED | SCARD_NEGOTIABLE;
    if (pdwProtocol != nullptr)
        *pdwProtocol = handle->protocol;
    if (pcbAtrLen != nullptr) {
        const DWORD needed = static_cast<DWORD>(reader->atr.size());
        if (pbAtr != nullptr) {
            if (*pcbAtrLen < needed)
                return SCARD_E_INSUFFICIENT_BUFFER;
            std::memcpy(pbAtr, reader->atr.data(), needed);
        }
        *pcbAtrLen = needed;
    }
    return SCARD_S_SUCCESS;
}

LONG SCardTransmit(SCARDHANDLE hCard, const SCARD_IO_REQUEST* pioSendPci, LPCBYTE pbSendBuffer, DWORD cbSendLength,
                   SCARD_IO_REQUEST*, LPBYTE pbRecvBuffer, LPDWORD pcbRecvLength)
{
    LONG result = 0;
    if (Enter(Call::Transmit, result))
        return result;
    // The responder is copied out so it can run after the lock is released.
    Responder responder;
    const Bytes command(pbSendBuffer, pbSendBuffer + cbSendLength);
    {
        std::lock_guard<std::recursive_mutex> lock(S().mutex);
        Handle* handle = nullptr;
        Reader* reader = nullptr;
        const LONG state = CheckHandle(hCard, handle, reader);
        if (state != SCARD_S_SUCCESS)
            return state;
        // A card connected in T1 and sent with SCARD_PCI_T0 answers SCARD_E_PROTO_MISMATCH, as
        // does a missing PCI.
        if (pioSendPci == nullptr || pioSendPci->dwProtocol != handle->protocol)
            return SCARD_E_PROTO_MISMATCH;
        // Blocked only by another handle's transaction; with no transaction any handle may
        // transmit.
        if (reader->transactionHolder != 0 && reader->transactionHolder != hCard)
            return SCARD_E_SHARING_VIOLATION;
        S().lastTransmitProtocol = static_cast<DWORD>(pioSendPci->dwProtocol);
        S().sent.push_back(command);
        responder = reader->responder;
    }
    // The responder runs unlocked: it may script the fake itself.
    const Bytes answer = responder ? responder(command) : DefaultResponse(command);
    {
        std::lock_guard<std::recursive_mutex> lock(S().mutex);
        // A lost answer is taken after the responder ran, so its effects on the card remain while
        // the caller gets only the error.
        if (!S().lostAnswers.empty()) {
            const LONG lost = S().lostAnswers.front();
            S().lostAnswers.pop_front();
            return lost;
        }
    }
    // An answer longer than the buffer leaves *pcbRecvLength unchanged and copies nothing.
    if (answer.size() > *pcbRecvLength)
        return SCARD_E_INSUFFICIENT_BUFFER;
    if (!answer.empty())
        std::memcpy(pbRecvBuffer, answer.data(), answer.size());
    *pcbRecvLength = static_cast<DWORD>(answer.size());
    return SCARD_S_SUCCESS;
}

} // extern "C"
