#pragma once

#include "Terminal/Apdu/ICommandHandler.h"
#include "Terminal/Card/Card.h"
#include "Terminal/Foundation/Conversions.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {

// Recognises a card by its ATR and builds its card object.
//
// The ATR table is the card families' (CardFamily.h) and names each ATR's
// profile by type name (the profile's class name without namespace). The profiles live in their own
// library and register one factory per type name, so this layer never sees a
// profile header:
//     CardRegistry::Instance().RegisterFactory("DovEidCard", factory);
// An unknown ATR, and a known ATR whose profile has not registered its
// factory, give a plain Card with an empty type name and the label "Card":
// without its profile the card can serve no object, and callers test
// GetHasTypeName for a recognised card.
class CardRegistry {
public:
    // Arguments are those of the Card constructor; the type name and label
    // come from the ATR table (profiles with a fixed label may ignore it).
    using Factory = std::function<std::shared_ptr<Card>(
        const std::string& readerName, const std::string& atr, std::shared_ptr<ICommandHandler> handler,
        bool cacheEnabled, const std::string& typeName, const std::string& displayName)>;

    struct Entry {
        std::string atr;          // upper-case hexadecimal
        std::string typeName;     // profile class without namespace
        std::string displayName;  // the card's label
        std::int32_t generation;  // 1 or 2
    };

    static CardRegistry& GetInstance();
    static CardRegistry& Instance() { return GetInstance(); }

    CardRegistry(const CardRegistry&) = delete;
    CardRegistry& operator=(const CardRegistry&) = delete;

    // Raises -1 "ATR already registered." for an ATR present in any case.
    void RegisterAtr(const std::string& atr, const std::string& typeName, const std::string& displayName,
                     std::int32_t generation);

    // Raises -1 "Card profile factory already registered." on a second
    // registration of a type name, and -4 for an empty type name or factory.
    void RegisterFactory(const std::string& typeName, Factory factory);

    // Registers the factory of profile T under its class name; T's
    // constructor takes the Card constructor's six arguments.
    template <typename T>
    void RegisterProfile()
    {
        RegisterFactory(ShortTypeName(Demangle(typeid(T).name())),
                        [](const std::string& readerName, const std::string& atr,
                           std::shared_ptr<ICommandHandler> handler, bool cacheEnabled, const std::string& typeName,
                           const std::string& displayName) -> std::shared_ptr<Card> {
                            return std::make_shared<T>(readerName, atr, std::move(handler), cacheEnabled, typeName,
                                                       displayName);
                        });
    }

    bool HasFactory(const std::string& typeName) const;

    // The table entry of an ATR (either case), if known.
    std::optional<Entry> Find(const std::string& atr) const;
    // The whole table in registration order.
    std::vector<Entry> GetEntries() const;

    // A new card object for each call; failures of its construction (the
    // UUID read, a profile's own commands) pass to the caller.
    std::shared_ptr<Card> Get(const std::string& readerName, const std::string& atr,
                              std::shared_ptr<ICommandHandler> handler, bool cacheEnabled) const;

    // What follows the last ':' of a qualified name.
    static std::string ShortTypeName(const std::string& qualifiedName);
    static std::string ToUpper(std::string text);

private:
    CardRegistry();
    ~CardRegistry();

    mutable std::mutex mutex;
    std::vector<Entry> entries;
    std::map<std::string, std::size_t> byAtr;
    std::map<std::string, Factory> factories;
};

} // namespace Dov::Ziruvorozo::Terminal
