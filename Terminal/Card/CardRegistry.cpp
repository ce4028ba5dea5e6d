/*
 * Holds the process-wide ATR table and the profile factories behind one mutex. The singleton's
 * constructor fills the table from CardFamilies(), one entry per ATR; profiles add their factories
 * later, by type name. Get copies the entry and factory under the lock, then builds the card
 * outside it, or makes a plain Card when either is missing. Fork hooks take the same mutex before
 * a fork and release it afterwards, once the singleton has published it.
 */
#include "Terminal/Card/CardRegistry.h"

#include "Terminal/Card/CardFamily.h"
#include "Terminal/Foundation/ForkLocks.h"
#include "Terminal/Foundation/TerminalException.h"

#include <atomic>
#include <cctype>
#include <utility>

namespace Dov::Ziruvorozo::Terminal {

namespace {

// The registry's lock once the registry exists. It is held for table look-ups
// only (factories run unlocked), so a fork may wait for it; a child then finds
// the table whole and the lock free.
std::atomic<std::mutex*> _registryLock{nullptr};

// Before the singleton exists, and after it is gone, the pointer is null and the hook takes
// nothing.
void TakeBeforeFork()
{
    if (std::mutex* lock = _registryLock.load())
        lock->lock();
}

void ReleaseAfterFork()
{
    if (std::mutex* lock = _registryLock.load())
        lock->unlock();
}

// The comma expression turns the registration into a bool, so it runs during static
// initialisation.
const bool _forkGuarded =
    (ForkLocks::Guard(ForkLocks::Rank::CardRegistry, &TakeBeforeFork, &ReleaseAfterFork), true);

} // namespace

// A function-local static: built once, on the first call, and language rules make that
// construction thread-safe.
CardRegistry& CardRegistry::GetInstance()
{
    static CardRegistry instance;
    return instance;
}

CardRegistry::CardRegistry()
{
    // The mutex is published before the table is filled, so a fork during filling waits for the
    // lock.
    _registryLock = &mutex;
    for (const auto& family : CardFamilies())
        for (const auto& atr : family.atrs)
            RegisterAtr(atr, family.typeName, family.displayName, family.generation);
}

CardRegistry::~CardRegistry()
{
    // Clearing the pointer stops the fork hooks from touching a destroyed mutex.
    _registryLock = nullptr;
}

std::string CardRegistry::ToUpper(std::string text)
{
    // The cast to unsigned char keeps std::toupper defined for bytes above 0x7F.
    for (auto& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string CardRegistry::ShortTypeName(const std::string& qualifiedName)
{
    // "Dov::Ziruvorozo::Terminal::DovEidCard" gives "DovEidCard"; a name without a colon comes
    // back whole.
    const auto colon = qualifiedName.rfind(':');
    return colon == std::string::npos ? qualifiedName : qualifiedName.substr(colon + 1);
}

void CardRegistry::RegisterAtr(const std::string& atr, const std::string& typeName, const std::string& displayName,
                               std::int32_t generation)
{
    // The key is upper-cased, so "3b8f" and "3B8F" count as one ATR.
    auto key = ToUpper(atr);
    std::lock_guard<std::mutex> lock(mutex);
    if (byAtr.count(key) != 0)
        throw TerminalException(ErrorCode::InternalError, "ATR already registered.");
    // byAtr stores the entry's index, so entries keeps registration order and each key names
    // exactly one entry.
    byAtr.emplace(key, entries.size());
    entries.push_back(Entry{std::move(key), typeName, displayName, generation});
}

void CardRegistry::RegisterFactory(const std::string& typeName, Factory factory)
{
    // No check is made that any ATR names this type; an unused factory is simply never called.
    if (typeName.empty() || !factory)
        throw TerminalException(ErrorCode::InvalidArgument, "Card profile factory is incomplete.");
    std::lock_guard<std::mutex> lock(mutex);
    if (factories.count(typeName) != 0)
        throw TerminalException(ErrorCode::InternalError, "Card profile factory already registered.");
    factories.emplace(typeName, std::move(factory));
}

bool CardRegistry::HasFactory(const std::string& typeName) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return factories.count(typeName) != 0;
}

std::optional<CardRegistry::Entry> CardRegistry::Find(const std::string& atr) const
{
    const auto key = ToUpper(atr);
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = byAtr.find(key);
    if (found == byAtr.end())
        return std::nullopt;
    // A copy is returned, so the caller holds nothing that points into the table.
    return entries[found->second];
}

std::vector<CardRegistry::Entry> CardRegistry::GetEntries() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return entries;
}

std::shared_ptr<Card> CardRegistry::Get(const std::string& readerName, const std::string& atr,
                                        std::shared_ptr<ICommandHandler> handler, bool cacheEnabled) const
{
    // The upper-cased ATR is what the card object receives, whatever case the caller used.
    const auto upper = ToUpper(atr);
    std::optional<Entry> entry;
    Factory factory;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto known = byAtr.find(upper);
        if (known != byAtr.end()) {
            // The entry and factory are copied under the lock, so registrations made while the
            // factory runs do not disturb this call.
            entry = entries[known->second];
            const auto registered = factories.find(entry->typeName);
            if (registered != factories.end())
                factory = registered->second;
        }
    }
    // The factory runs unlocked: it talks to the card.
    if (factory)
        return factory(readerName, upper, std::move(handler), cacheEnabled, entry->typeName, entry->displayName);
    // An unknown ATR, or a known one without a factory, gets a plain Card with an empty type name
    // and the None row's label.
    return std::make_shared<Card>(readerName, upper, std::move(handler), cacheEnabled, std::string(),
                                  DescribeFamily(CardFamily::None).displayName);
}

} // namespace Dov::Ziruvorozo::Terminal
