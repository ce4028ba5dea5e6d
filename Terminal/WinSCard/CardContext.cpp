/*
 * Keeps one PC/SC context and a list of reader objects in step with what PC/SC lists.
 * RefreshReaders, run by the refresh timer on a monitored context or by each query on an
 * unmonitored one, lists the reader names, adds and announces new readers, drops and announces
 * vanished ones, and refreshes the card state of the rest. A stopped service releases the handle
 * and establishes a new one, dropping every reader, and a later refresh builds them again. All
 * work on the list happens under the recursive mutex, so signal receivers may call back in.
 */
#include "Terminal/WinSCard/CardContext.h"

#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/WinSCard/RefreshTimer.h"
#include "Terminal/WinSCard/ResultCode.h"

#include <winscard.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

namespace Dov::Ziruvorozo::Terminal::WinSCard {

namespace {

constexpr std::int32_t RpcUnknownInterface = 1717;

ContextHandle Establish()
{
    SCARDCONTEXT context = 0;
    // Any failure, including no PC/SC service, yields 0, which RefreshReaders treats as "establish
    // again on the next refresh".
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return 0;
    return context;
}

} // namespace

CardContext::CardContext(bool isCacheEnabled, bool isStatusMonitored)
    : _isCacheEnabled(isCacheEnabled), _isStatusMonitored(isStatusMonitored)
{
    _hContext = Establish();
    try {
        if (_isStatusMonitored)
            _timerConnection = RefreshTimer::Attach(_refreshGuard, [this]() { RefreshReaders(); });
        else
            RefreshReaders();
    } catch (...) {
        // Readers added by a failed first refresh are dropped before the context they use is
        // released, then the exception leaves the constructor.
        _readers.clear();
        if (_hContext != 0)
            SCardReleaseContext(_hContext);
        throw;
    }
}

CardContext::~CardContext()
{
    // Detaching first means no timer refresh can run while the signals and the list are taken
    // apart.
    RefreshTimer::Detach(_timerConnection, _refreshGuard);
    // With no slots connected, destroying the readers below announces nothing.
    _readerInserted.disconnect_all_slots();
    _readerRemoved.disconnect_all_slots();
    ReaderList readers;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        // The readers are destroyed outside the lock; each detaches from the timer and may wait
        // for its own running refresh.
        readers.swap(_readers);
    }
    // Readers go before the context whose handle they use.
    readers.clear();
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_hContext != 0)
        SCardReleaseContext(_hContext);
    _hContext = 0;
}

void CardContext::EstablishContext()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _hContext = Establish();
}

void CardContext::ReleaseContext()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    SCardReleaseContext(_hContext);
    _hContext = 0;
}

CardContext::ReaderList::iterator CardContext::FindReader(const std::string& readerName)
{
    return std::find_if(_readers.begin(), _readers.end(),
                        [&readerName](const auto& entry) { return entry.first == readerName; });
}

void CardContext::DropAllReaders()
{
    // A copy, because removal receivers may change _readers while the loop runs.
    const ReaderList known = _readers;
    // Receivers may refresh again in between; each reader is announced once,
    // by whichever refresh drops it.
    for (const auto& [name, reader] : known) {
        const auto found = FindReader(name);
        if (found != _readers.end() && found->second == reader)
            _readerRemoved(name);
    }
    // Erasing only after every announcement lets receivers still look up any reader being removed.
    for (const auto& [name, reader] : known) {
        const auto found = FindReader(name);
        if (found != _readers.end() && found->second == reader)
            _readers.erase(found);
    }
}

void CardContext::RefreshReaders()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);

    // A refresh with no context only tries to establish one; readers are first listed on the
    // following refresh.
    if (_hContext == 0) {
        _hContext = Establish();
        return;
    }

    std::vector<char> buffer;
    DWORD size = 0;
    LONG result = SCARD_S_SUCCESS;
    // A reader plugged in between the size query and the listing makes the
    // buffer short; ask again a couple of times before giving up.
    for (int attempt = 0; attempt < 3; ++attempt) {
        size = 0;
        SCardListReaders(_hContext, nullptr, nullptr, &size);
        // At least one byte, so the second call always gets a real buffer even when the size query
        // failed.
        buffer.assign(size > 0 ? size : 1, '\0');
        size = static_cast<DWORD>(buffer.size());
        result = SCardListReaders(_hContext, nullptr, buffer.data(), &size);
        if (ToCode(result) != ToCode(SCARD_E_INSUFFICIENT_BUFFER))
            break;
    }
    const std::int32_t code = ToCode(result);

    // pcsc-lite reports a daemon that went away as SCARD_E_NO_SERVICE.
    if (code == ToCode(SCARD_E_SERVICE_STOPPED) || code == ToCode(SCARD_E_NO_SERVICE) ||
        code == RpcUnknownInterface) {
        SCardReleaseContext(_hContext);
        _hContext = 0;
        // If this fails, _hContext stays 0 and the next refresh tries again.
        _hContext = Establish();
        DropAllReaders();
        return;
    }
    if (code == ToCode(SCARD_E_NO_READERS_AVAILABLE)) {
        DropAllReaders();
        return;
    }
    if (code != 0)
        throw TerminalException(ErrorCode::InternalError, "Failed to get readers. Error " + std::to_string(code) + ".");

    // The list: names each ended by a zero byte, the whole ended by an empty name.
    std::unordered_set<std::string> listed;
    // Never parse past the buffer, even if PC/SC reports a larger size.
    const std::size_t length = std::min<std::size_t>(size, buffer.size());
    // For "A\0B\0\0" with length 5: "A" ends at 1, next start 2; "B" ends at 3, next start 4,
    // where the zero byte stops the loop.
    for (std::size_t at = 0; at < length && buffer[at] != '\0';) {
        const std::size_t end = std::find(buffer.begin() + static_cast<std::ptrdiff_t>(at),
                                          buffer.begin() + static_cast<std::ptrdiff_t>(length), '\0') -
                                buffer.begin();
        std::string name(buffer.data() + at, end - at);
        at = end + 1;
        listed.insert(name);
        if (FindReader(name) != _readers.end())
            continue;
        // The reader's constructor refreshes once; if it throws, the reader is not added and the
        // exception leaves this refresh.
        auto reader = std::make_shared<CardReader>(_hContext, name, _isCacheEnabled, _isStatusMonitored);
        _readers.emplace_back(name, std::move(reader));
        _readerInserted(name);
    }

    // Signals below may change the map: walk a copy, checking each entry again.
    const ReaderList known = _readers;
    for (const auto& [name, reader] : known) {
        const auto found = FindReader(name);
        // Skips readers that a receiver removed or replaced during an earlier signal.
        if (found == _readers.end() || found->second != reader)
            continue;
        if (listed.count(name) != 0) {
            // A throw here leaves the refresh with the remaining readers unrefreshed.
            reader->RefreshStatus();
        } else {
            _readers.erase(found);
            _readerRemoved(name);
        }
    }
}

std::vector<std::string> CardContext::GetReaderNames()
{
    // Refreshes without holding the lock; RefreshReaders takes it itself.
    if (!_isStatusMonitored)
        RefreshReaders();
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    std::vector<std::string> names;
    names.reserve(_readers.size());
    for (const auto& entry : _readers)
        names.push_back(entry.first);
    return names;
}

std::vector<std::shared_ptr<CardReader>> CardContext::GetReaders()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // The lock is taken before the refresh, so the returned list matches the refresh that built
    // it.
    if (!_isStatusMonitored)
        RefreshReaders();
    std::vector<std::shared_ptr<CardReader>> readers;
    readers.reserve(_readers.size());
    for (const auto& entry : _readers)
        readers.push_back(entry.second);
    return readers;
}

std::shared_ptr<CardReader> CardContext::GetReader(const std::string& readerName)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!_isStatusMonitored)
        RefreshReaders();
    const auto found = FindReader(readerName);
    return found == _readers.end() ? nullptr : found->second;
}

boost::signals2::connection CardContext::ReaderInserted(const ReaderSignal::slot_type& slot)
{
    return _readerInserted.connect(slot);
}

boost::signals2::connection CardContext::ReaderRemoved(const ReaderSignal::slot_type& slot)
{
    return _readerRemoved.connect(slot);
}

} // namespace Dov::Ziruvorozo::Terminal::WinSCard
