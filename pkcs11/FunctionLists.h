#pragma once

#include "pkcs11/Cryptoki30.h"

namespace Dov::Ziruvorozo::Pkcs11 {

// The module's two function lists and the interfaces that hand them out.
// Constant tables: every pointer into them stays valid while the module is
// loaded, initialised or not.

// Version 2.20; its C_GetInfo reports cryptokiVersion 2.20.
extern CK_FUNCTION_LIST pkcs11_function_list;
// Version 3.0; its C_GetInfo reports 3.0.
extern CK_FUNCTION_LIST_3_0 pkcs11_function_list_3_0;
// "PKCS 11" with the 3.0 list (the default), then "PKCS 11" with the 2.20 list.
extern CK_INTERFACE interfaces[2];

} // namespace Dov::Ziruvorozo::Pkcs11
