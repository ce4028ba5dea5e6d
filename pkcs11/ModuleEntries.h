#pragma once

// Entry points that the module does not export: the version 2.20 list's
// C_GetInfo, and (in Cryptoki30.h) the functions only the 3.0 list holds.

#include "pkcs11/Cryptoki30.h"

extern "C" {

// C_GetInfo as the version 2.20 list hands it out: cryptokiVersion 2.20.
CK_RV C_GetInfoV2(CK_INFO_PTR pInfo);

} // extern "C"
