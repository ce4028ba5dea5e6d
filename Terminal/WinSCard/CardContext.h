#pragma once

#include "Terminal/WinSCard/Card.h"
#include "Terminal/WinSCard/CardReader.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::WinSCard {

// The PC/SC context of a process and the readers PC/SC lists. A refresh
// creates and drops readers, announces each with the reader signals and
// refreshes every listed reader's card state.
//
// Monitored: the refresh timer refreshes every 350 ms on its own thread, so
// a new context knows no reader until the next tick. Unmonitored: every
// query refreshes first on the caller's thread. Signals are raised with the
// context's mutex held; receivers may call back into the context.
class CardContext {
public:
    using ReaderSignal = boost::signals2::signal<void(std::string)>;

    // No PC/SC service is not an error: the context lists nothing until a
    // later refresh establishes it. An unmonitored context refreshes once,
    // and that refresh's failure leaves the constructor.
    CardContext(bool isCacheEnabled, bool isStatusMonitored);
    // Detaches from the timer (waiting for its running refresh of this
    // context), drops all readers without raising a signal, releases PC/SC.
    virtual ~CardContext();

    CardContext(const CardContext&) = delete;
    CardContext& operator=(const CardContext&) = delete;

    void EstablishContext();
    void ReleaseContext();
    void RefreshReaders();

    std::vector<std::string> GetReaderNames();
    std::vector<std::shared_ptr<CardReader>> GetReaders();
    // Empty when no reader has that name.
    std::shared_ptr<CardReader> GetReader(const std::string& readerName);

    boost::signals2::connection ReaderInserted(const ReaderSignal::slot_type& slot);
    boost::signals2::connection ReaderRemoved(const ReaderSignal::slot_type& slot);

private:
    // The known readers in the order PC/SC first listed them.
    using ReaderList = std::vector<std::pair<std::string, std::shared_ptr<CardReader>>>;

    // Announces every known reader as removed (in list order) and forgets it.
    void DropAllReaders();
    ReaderList::iterator FindReader(const std::string& readerName);

    const bool _isCacheEnabled;
    const bool _isStatusMonitored;
    ContextHandle _hContext = 0;
    mutable std::recursive_mutex _mutex;
    ReaderSignal _readerInserted;
    ReaderSignal _readerRemoved;
    boost::signals2::connection _timerConnection;
    std::shared_ptr<Detail::RefreshGuard> _refreshGuard;
    ReaderList _readers;
};

} // namespace Dov::Ziruvorozo::Terminal::WinSCard
