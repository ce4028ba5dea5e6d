#include "Terminal/Card/CardRegistry.h"

#include "Terminal/Foundation/TerminalException.h"

#include <cctype>
#include <utility>

namespace Dov::Ziruvorozo::Terminal {

namespace {

const char* const PlainLabel = "Card";

} // namespace

CardRegistry& CardRegistry::GetInstance()
{
    static CardRegistry instance;
    return instance;
}

CardRegistry::CardRegistry()
{
    // Contact ATR, contactless ATR (3B 8F 80 01 ...) and ISO 14443-4 answer
    // to select of one family map to the same profile, whichever a reader reports.
    RegisterAtr("3BF91300008131FE454A434F503234325233A2", "DovEidBaseCard", "Card", 1);
    RegisterAtr("3BFE9100FF918171FE400041380011F7B14A434F503234325211", "DovEidBaseCard", "Card", 1);
    RegisterAtr("0E78F7B1024A434F503234325233", "DovEidBaseCard", "Card", 1);
    RegisterAtr("0E7880B1024A434F503234325233", "DovEidBaseCard", "Card", 1);
    RegisterAtr("3BFF1300008131FE452249E0177552AFF61225931107039975", "DovEidCard", "DOV eID Card", 1);
    RegisterAtr("3BFF1300008131FE450031B9640401ECC17394018082900057", "PelCorporateCard", "Card", 1);
    RegisterAtr("3B8F80010031B9640401ECC173940180829000BE", "PelCorporateCard", "Card", 1);
    RegisterAtr("1478F7B1020031B9640401ECC173940180829000", "PelCorporateCard", "Card", 1);
    RegisterAtr("3BFF1300008131FE450031B9640402ECC17394018082900054", "DovEidHealthCard", "Card", 1);
    RegisterAtr("3B8F80010031B9640402ECC173940180829000BD", "DovEidHealthCard", "Card", 1);
    RegisterAtr("1478F7B1020031B9640402ECC173940180829000", "DovEidHealthCard", "Card", 1);
    RegisterAtr("3BFF1300008131FE450031B9640403ECC17394018082900055", "TavCorporateCard", "Kestrona Card", 1);
    RegisterAtr("3BFF1300008131FE450031B9640404ECC17394018082900052", "SorCorporateCard", "Kestrona Card", 1);
    RegisterAtr("3BDF18FF81B1FE451FC39E444F56654944322E302D53534344C2", "DovEidGen2Card", "DOV eID Gen2 Card", 2);
    RegisterAtr("3BDD18FF81B1FE451FC39E444F562D4B657374726F6E61B8", "KestronaGen2Card", "Kestrona Gen2 Card", 2);
}

std::string CardRegistry::ToUpper(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string CardRegistry::ShortTypeName(const std::string& qualifiedName)
{
    const auto colon = qualifiedName.rfind(':');
    return colon == std::string::npos ? qualifiedName : qualifiedName.substr(colon + 1);
}

void CardRegistry::RegisterAtr(const std::string& atr, const std::string& typeName, const std::string& displayName,
                               std::int32_t generation)
{
    auto key = ToUpper(atr);
    std::lock_guard<std::mutex> lock(mutex);
    if (byAtr.count(key) != 0)
        throw TerminalException(ErrorCode::InternalError, "ATR already registered.");
    byAtr.emplace(key, entries.size());
    entries.push_back(Entry{std::move(key), typeName, displayName, generation});
}

void CardRegistry::RegisterFactory(const std::string& typeName, Factory factory)
{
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
    const auto upper = ToUpper(atr);
    std::optional<Entry> entry;
    Factory factory;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto known = byAtr.find(upper);
        if (known != byAtr.end()) {
            entry = entries[known->second];
            const auto registered = factories.find(entry->typeName);
            if (registered != factories.end())
                factory = registered->second;
        }
    }
    // The factory runs unlocked: it talks to the card.
    if (factory)
        return factory(readerName, upper, std::move(handler), cacheEnabled, entry->typeName, entry->displayName);
    return std::make_shared<Card>(readerName, upper, std::move(handler), cacheEnabled, std::string(), PlainLabel);
}

} // namespace Dov::Ziruvorozo::Terminal
