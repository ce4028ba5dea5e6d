/*
 * Registers the factory of each of eight card profiles with the CardRegistry singleton, skipping
 * any profile whose short type name already has a factory, so repeated calls add nothing. A mutex
 * serialises the calls. It is registered with ForkLocks at the CardProfiles rank, taken before a
 * fork and released after it.
 */
#include "Terminal/Profiles/CardProfiles.h"

#include "Terminal/Card/CardRegistry.h"
#include "Terminal/Foundation/ForkLocks.h"
#include "Terminal/Profiles/DovEidBaseCard.h"
#include "Terminal/Profiles/DovEidCard.h"
#include "Terminal/Profiles/DovEidGen2Card.h"
#include "Terminal/Profiles/DovEidHealthCard.h"
#include "Terminal/Profiles/KestronaGen2Card.h"
#include "Terminal/Profiles/PelCorporateCard.h"
#include "Terminal/Profiles/SorCorporateCard.h"
#include "Terminal/Profiles/TavCorporateCard.h"

#include <mutex>
#include <typeinfo>

namespace Dov::Ziruvorozo::Terminal {

namespace {

template <typename Profile>
void RegisterOnce(CardRegistry& registry)
{
    // The key is the demangled class name shortened by the registry. It must match the name
    // RegisterProfile files the factory under, or each call would register the profile again.
    if (!registry.HasFactory(CardRegistry::ShortTypeName(Demangle(typeid(Profile).name()))))
        registry.RegisterProfile<Profile>();
}

// Two threads' first calls must not both find a name free. Held around the
// registry's own lock, so a fork takes it first.
std::mutex& RegistrationLock()
{
    // Never deleted, so the fork handlers can use it until the process exits.
    static auto* lock = new std::mutex;
    return *lock;
}

void TakeBeforeFork()
{
    RegistrationLock().lock();
}

void ReleaseAfterFork()
{
    RegistrationLock().unlock();
}

const bool _forkGuarded =
    (ForkLocks::Guard(ForkLocks::Rank::CardProfiles, &TakeBeforeFork, &ReleaseAfterFork), true);

} // namespace

void RegisterCardProfiles()
{
    // Held across the whole sequence, so the HasFactory test and the registration it gates cannot
    // interleave with another caller.
    const std::lock_guard<std::mutex> lock(RegistrationLock());
    auto& registry = CardRegistry::Instance();
    RegisterOnce<DovEidBaseCard>(registry);
    RegisterOnce<DovEidCard>(registry);
    RegisterOnce<PelCorporateCard>(registry);
    RegisterOnce<DovEidHealthCard>(registry);
    RegisterOnce<SorCorporateCard>(registry);
    RegisterOnce<TavCorporateCard>(registry);
    RegisterOnce<DovEidGen2Card>(registry);
    RegisterOnce<KestronaGen2Card>(registry);
}

} // namespace Dov::Ziruvorozo::Terminal
