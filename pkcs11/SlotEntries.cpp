// What a slot and its token tell about themselves: C_GetSlotInfo,
// C_GetTokenInfo, C_GetMechanismList and C_GetMechanismInfo.
#include "pkcs11/EntryChecks.h"
#include "pkcs11/EntryFrame.h"

using namespace Dov::Ziruvorozo::Pkcs11;

namespace {

// Every entry in this file goes through here: EntryFrame::Run around OnSlot, with the caller's own
// test of its arguments passed as argumentsBad.
template <typename Query>
CK_RV RunOnSlot(const char* name, CK_SLOT_ID slotId, bool argumentsBad, Query query)
{
    return EntryFrame::Run(name, [&]() { return EntryChecks::OnSlot(slotId, argumentsBad, query); });
}

} // namespace

extern "C" {

CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo)
{
    // A null pInfo marks the arguments bad; otherwise pInfo is handed to the slot.
    return RunOnSlot("C_GetSlotInfo", slotID, pInfo == nullptr,
                     [&](Pkcs11Slot& slot) { return slot.GetSlotInfo(pInfo); });
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo)
{
    return RunOnSlot("C_GetTokenInfo", slotID, pInfo == nullptr,
                     [&](Pkcs11Slot& slot) { return slot.GetTokenInfo(pInfo); });
}

CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount)
{
    // Passes false because a null pMechanismList is allowed, the standard's way to ask only for
    // the count; both pointers go to the slot as given.
    return RunOnSlot("C_GetMechanismList", slotID, false,
                     [&](Pkcs11Slot& slot) { return slot.GetMechanismList(pMechanismList, pulCount); });
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo)
{
    // The mechanism type is passed unchanged; only a null pInfo marks the arguments bad.
    return RunOnSlot("C_GetMechanismInfo", slotID, pInfo == nullptr,
                     [&](Pkcs11Slot& slot) { return slot.GetMechanismInfo(type, pInfo); });
}

} // extern "C"
