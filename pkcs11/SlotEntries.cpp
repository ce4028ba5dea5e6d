// What a slot and its token tell about themselves: C_GetSlotInfo,
// C_GetTokenInfo, C_GetMechanismList and C_GetMechanismInfo.
#include "pkcs11/EntryFrame.h"
#include "pkcs11/ModuleState.h"
#include "pkcs11/Pkcs11Slot.h"

using namespace Dov::Ziruvorozo::Pkcs11;

namespace {

// The frame's checks shared by the slot queries: initialised, the
// information pointer when there is one, the slot of the ID.
template <typename Query>
CK_RV RunOnSlot(const char* name, CK_SLOT_ID slotId, const void* info, bool needsInfo, Query query)
{
    return EntryFrame::Run(name, [&]() -> EntryResult {
        auto& module = ModuleState::Instance();
        if (!module.IsInitialised())
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (needsInfo && info == nullptr)
            return CKR_ARGUMENTS_BAD;
        const auto slot = module.FindSlot(slotId);
        if (!slot)
            return CKR_SLOT_ID_INVALID;
        return query(*slot);
    });
}

} // namespace

extern "C" {

CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo)
{
    return RunOnSlot("C_GetSlotInfo", slotID, pInfo, true,
                     [&](Pkcs11Slot& slot) { return slot.GetSlotInfo(pInfo); });
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo)
{
    return RunOnSlot("C_GetTokenInfo", slotID, pInfo, true,
                     [&](Pkcs11Slot& slot) { return slot.GetTokenInfo(pInfo); });
}

CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount)
{
    return RunOnSlot("C_GetMechanismList", slotID, nullptr, false,
                     [&](Pkcs11Slot& slot) { return slot.GetMechanismList(pMechanismList, pulCount); });
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo)
{
    return RunOnSlot("C_GetMechanismInfo", slotID, pInfo, true,
                     [&](Pkcs11Slot& slot) { return slot.GetMechanismInfo(type, pInfo); });
}

} // extern "C"
