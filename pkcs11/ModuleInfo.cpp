// What the module is: C_GetInfo (cryptokiVersion 3.0) and the 2.20 list's
// C_GetInfoV2.
#include "pkcs11/CallerBuffer.h"
#include "pkcs11/EntryFrame.h"
#include "pkcs11/ModuleEntries.h"
#include "pkcs11/ModuleState.h"

#include "Terminal/Foundation/ProductVersion.h"

using namespace Dov::Ziruvorozo::Pkcs11;

namespace {

using Dov::Ziruvorozo::Terminal::ProductVersion;

// Fills the parts that are the same for both versions; the library version stays 2.0 whatever
// cryptokiVersion the caller's list reports.
void SetManufacturerAndLibDescVersion(CK_INFO& info)
{
    CallerBuffer::Pad(info.manufacturerID, "DOV");
    CallerBuffer::Pad(info.libraryDescription, std::string("Kestrona MW ") + ProductVersion + " PKCS#11");
    info.libraryVersion = {2, 0};
}

// One body for both lists, differing only in name and cryptokiVersion; before C_Initialize both
// return CKR_CRYPTOKI_NOT_INITIALIZED without touching pInfo.
CK_RV GetInfo(const char* name, CK_INFO_PTR pInfo, CK_VERSION cryptokiVersion)
{
    return EntryFrame::Run(
        name,
        [&]() -> EntryResult {
            if (!ModuleState::Instance().IsInitialised())
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            if (pInfo == nullptr)
                return CKR_ARGUMENTS_BAD;
            pInfo->cryptokiVersion = cryptokiVersion;
            // CK_INFO defines no flags, so the field is always 0.
            pInfo->flags = 0;
            SetManufacturerAndLibDescVersion(*pInfo);
            return CKR_OK;
        },
        EntryFrame::LockMode::ReleasedForOk);
}

} // namespace

extern "C" {

CK_RV C_GetInfo(CK_INFO_PTR pInfo)
{
    return GetInfo("C_GetInfo", pInfo, {3, 0});
}

CK_RV C_GetInfoV2(CK_INFO_PTR pInfo)
{
    // The entry held in the C_GetInfo slot of pkcs11_function_list.
    return GetInfo("C_GetInfoV2", pInfo, {2, 20});
}

} // extern "C"
