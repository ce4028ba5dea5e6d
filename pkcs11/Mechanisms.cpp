/*
 * Gives each card generation its mechanism list and describes each mechanism with a fixed key-size
 * range and flags. Every type For can return has a case in Info, so every listed mechanism has
 * information.
 */
#include "pkcs11/Mechanisms.h"

namespace Dov::Ziruvorozo::Pkcs11 {

std::vector<CK_MECHANISM_TYPE> Mechanisms::For(std::int32_t generation)
{
    std::vector<CK_MECHANISM_TYPE> list = {CKM_MD5, CKM_SHA_1, CKM_SHA256, CKM_SHA384, CKM_SHA512};
    // Only generation 2 gets elliptic-curve mechanisms; 0, 1 or any other value falls to RSA, so
    // For(2) gives seven entries, digests first.
    if (generation == 2) {
        list.push_back(CKM_ECDSA);
        list.push_back(CKM_ECDH1_DERIVE);
    } else {
        list.push_back(CKM_RSA_PKCS);
        list.push_back(CKM_RSA_X_509);
    }
    return list;
}

bool Mechanisms::Info(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO& info)
{
    constexpr CK_FLAGS ecCurves = CKF_EC_F_P | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS;
    switch (type) {
    case CKM_RSA_PKCS:
        // Key sizes are in bits: RSA keys of 1024 to 2048, offered only for decrypt and sign.
        info = {1024, 2048, CKF_HW | CKF_DECRYPT | CKF_SIGN};
        return true;
    case CKM_RSA_X_509:
        // Listed with the card's RSA keys, though no operation accepts it.
        info = {1024, 2048, 0};
        return true;
    case CKM_ECDSA:
        info = {256, 384, CKF_HW | CKF_SIGN | CKF_VERIFY | ecCurves};
        return true;
    case CKM_ECDH1_DERIVE:
        info = {256, 384, CKF_HW | CKF_DERIVE | ecCurves};
        return true;
    case CKM_MD5:
    case CKM_SHA_1:
    case CKM_SHA256:
    case CKM_SHA384:
    case CKM_SHA512:
        // Computed by the module, not the card: no key, no CKF_HW.
        info = {0, 0, CKF_DIGEST};
        return true;
    default:
        return false;
    }
}

} // namespace Dov::Ziruvorozo::Pkcs11
