#pragma once

#include "Terminal/Card/Action.h"
#include "Terminal/Card/AppletStatus.h"
#include "Terminal/Card/CardBase.h"
#include "Terminal/Card/CardCache.h"
#include "Terminal/Card/CardFamily.h"
#include "Terminal/Card/CardLock.h"
#include "Terminal/Card/CardObject.h"
#include "Terminal/Card/Functor.h"
#include "Terminal/Card/FunctorBase.h"
#include "Terminal/Card/Helper.h"
#include "Terminal/Card/ReadBehaviour.h"
#include "Terminal/Foundation/Conversions.h"
#include "Terminal/Foundation/TerminalException.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// A record of the personalisation job binding; the card only hands it on.
class Job_Card_ContactChipData;

namespace Dov::Ziruvorozo::Terminal {

// One connected card as the rest of the system sees it: identity, command
// chaining and the final status check, the object cache, and the action
// table through which a profile supplies what reading or writing each
// object type means. A card whose ATR no profile claims is a plain Card with
// an empty action table.
class Card : public CardBase {
public:
    using ObjectChangedSignal = boost::signals2::signal<void(std::string, std::string)>;

    // Reads the card's UUID; a failure of that read passes out.
    Card(const std::string& readerName, const std::string& atr, std::shared_ptr<ICommandHandler> handler,
         bool cacheEnabled, const std::string& typeName, const std::string& displayName);
    ~Card() override;

    // Chains data longer than GetMaxDataLength (CLA bit 0x10 on all pieces
    // but the last), collects 61xx answers with GET RESPONSE and accepts only
    // 9000 and 6282: every other status word, a wrong PIN's 63xx included,
    // raises -5 with the status word as message ("6A82", "63C2") and as
    // number; Pin turns 63xx into -6 with the tries left. A raw command
    // already holds its own Lc and Le and goes out as it is, never chained.
    // The card's lock is held for all the pieces and answers.
    ApduResponse Send(const ApduCommand& command) override;
    void OpenSecureChannel(SecureChannelType type) override;

    // Hand the job on to the profile's hook. A TerminalException from the
    // hook passes unchanged; any other std::exception becomes -1 with its text.
    virtual void Configure(const Job_Card_ContactChipData& job);
    virtual void Personalize(const Job_Card_ContactChipData& job, const bytes& data);

    // Read once through the profile inside a transaction, then kept.
    const std::string& SerialNumber();

    // The applet's life-cycle state, asked of the card at each call through
    // the profile's applet status object (the byte as the card gives it, so
    // a value above Locked can come back); and its change.
    AppletState GetAppletState();
    void SetAppletState(AppletState state);

    const std::string& GetTypeName() const { return typeName; }
    bool GetHasTypeName() const { return hasTypeName; }
    // What the system knows of the card's family, by its profile's type
    // name; the `None` row for a card no known profile claims.
    const CardFamilyInfo& GetFamily() const { return family; }
    const std::string& GetDisplayName() const { return displayName; }
    const std::string& GetATR() const { return atr; }
    const std::string& GetCardUuid() const { return cardUuid; }
    std::int32_t GetGeneration() const { return generation; }
    bool GetIsCacheEnabled() const { return isCacheEnabled; }

    CardCache<std::string, CardObject>& GetCache() { return cache; }

    // "<action> <qualified type name>".
    template <Action A, typename T>
    static std::string GetActionKey()
    {
        return std::string(ActionName(A)) + " " + Helper<T>::GetTypeName();
    }

    // Calls the function the profile registered for (A, T), holding the
    // card's lock for all the commands it sends. An empty table (a plain
    // card) raises -13 "Action not found.", a missing pair -4.
    template <Action A, typename T>
    typename Functor<A, T>::TRes Execute(typename Functor<A, T>::TParam param)
    {
        const CardLock lock(*this);
        if (actions.empty())
            throw TerminalException(ErrorCode::CardRemoved, "Action not found.");
        const auto found = actions.find(GetActionKey<A, T>());
        auto* functor = found == actions.end() ? nullptr : dynamic_cast<Functor<A, T>*>(found->second.get());
        if (functor == nullptr)
            throw TerminalException(ErrorCode::InvalidArgument, "Action not found.");
        return functor->function(param);
    }

    // Cache first (bit 1), then the card (bit 2). An object read from the
    // card is cached when the card caches (unless the card was reset or
    // removed while it was read), and its property changes are repeated on
    // ObjectChanged for as long as this card lives.
    template <typename T>
    std::shared_ptr<T> Get(const std::string& name,
                           ReadBehaviour behaviour = ReadBehaviour::ReadFromCache | ReadBehaviour::ReadFromCard)
    {
        const auto key = Helper<T>::GetCacheKey(name);
        if (HasFlag(behaviour, ReadBehaviour::ReadFromCache)) {
            std::shared_ptr<CardObject> cached;
            {
                std::lock_guard<std::mutex> lock(cacheMutex);
                cached = cache.OnGet(key);
            }
            if (auto hit = std::dynamic_pointer_cast<T>(cached))
                return hit;
        }
        if (!HasFlag(behaviour, ReadBehaviour::ReadFromCard))
            return nullptr;

        const CardLock cardLock(*this);
        const auto resets = GetResetCount();
        std::shared_ptr<T> object = Execute<Action::Get, T>(name);
        if (!object)
            return nullptr;
        if (isCacheEnabled) {
            std::lock_guard<std::mutex> lock(cacheMutex);
            if (GetResetCount() == resets)
                cache.OnAdd(key, object);
        }
        Forward(*object, Helper<T>::GetTypeName());
        return object;
    }

    // An object that carries secrets (a PIN value, key parts) is written but
    // not kept: the cache would hold them for as long as it lives.
    template <typename T>
    void Create(std::shared_ptr<T> object)
    {
        if (!object)
            throw TerminalException(ErrorCode::InvalidArgument, "");
        const auto key = Helper<T>::GetCacheKey(object->GetName());
        const CardLock cardLock(*this);
        Execute<Action::Create, T>(object);
        if (isCacheEnabled) {
            std::lock_guard<std::mutex> lock(cacheMutex);
            if (object->HoldsSecrets())
                cache.Remove(key);
            else
                cache.OnAdd(key, object);
        }
    }

    // The cache never hands out what the card may no longer hold: after a
    // failed write the card's content is unknown, and after writing another
    // instance than the cached one the cached one is stale (the written one
    // may carry only the members an update writes). Either way the entry is
    // dropped and the next Get reads the card. Writing the cached instance
    // itself keeps it, unless it now carries secrets.
    template <typename T>
    void Update(std::shared_ptr<T> object)
    {
        if (!object)
            throw TerminalException(ErrorCode::InvalidArgument, "");
        const auto key = Helper<T>::GetCacheKey(object->GetName());
        const CardLock cardLock(*this);
        try {
            Execute<Action::Update, T>(object);
        } catch (...) {
            std::lock_guard<std::mutex> lock(cacheMutex);
            cache.Remove(key);
            throw;
        }
        std::lock_guard<std::mutex> lock(cacheMutex);
        if (cache.OnGet(key) != object || object->HoldsSecrets())
            cache.Remove(key);
    }

    // (qualified object type, property name) for objects fetched with Get.
    ObjectChangedSignal ObjectChanged;

protected:
    // Called by profile constructors only; a pair registers once (-4 after).
    template <Action A, typename T>
    void Register(typename Functor<A, T>::TFunc function)
    {
        auto key = GetActionKey<A, T>();
        if (actions.count(key) != 0)
            throw TerminalException(ErrorCode::InvalidArgument, "CardProfile action function already registered.");
        actions.emplace(std::move(key), std::make_unique<Functor<A, T>>(std::move(function)));
    }

    // Set by a profile base in its constructor (2 for second-generation cards).
    void SetGeneration(std::int32_t value) { generation = value; }

    // A reset or removal: nothing cached may be served any more.
    void OnConnectionReset() noexcept override;

    virtual void OnConfigure(const Job_Card_ContactChipData& job);
    virtual void OnPersonalize(const Job_Card_ContactChipData& job, bytes data);
    virtual std::string OnGetSerialNumber();

private:
    ApduResponse SendChecked(const ApduCommand& command);
    void Forward(CardObject& object, const std::string& objectType);

    const std::string atr;
    std::string cardUuid;
    std::unique_ptr<std::string> serialNumber;
    const std::string typeName;
    const std::string displayName;
    const bool hasTypeName;
    const CardFamilyInfo& family;
    const bool isCacheEnabled;
    std::mutex cacheMutex;
    CardCache<std::string, CardObject> cache;
    std::map<std::string, std::unique_ptr<FunctorBase>> actions;
    std::int32_t generation = 1;
    // Guards forwarding for a card that no shared pointer owns.
    std::shared_ptr<int> lifetime = std::make_shared<int>(0);
};

} // namespace Dov::Ziruvorozo::Terminal
