#pragma once

#include "pkcs11/Cryptoki30.h"

#include "Terminal/Foundation/Conversions.h"

#include <openssl/types.h>

#include <memory>
#include <vector>

namespace Dov::Ziruvorozo::Pkcs11 {

class Pkcs11Object;

// The public-key mechanisms the module computes itself with OpenSSL, with
// the public key of a certificate the session holds; the card is not asked.
class SoftwareMechanisms {
public:
    // The public key of the session's certificate object whose CKA_ID is the
    // key object's; null when the session holds no such certificate.
    static std::shared_ptr<EVP_PKEY> PublicKeyOf(const std::vector<std::shared_ptr<Pkcs11Object>>& objects,
                                                 const Pkcs11Object& key);

    // PKCS #1 v1.5 (block type 1): the block recovered from the signature
    // must be exactly the data. The block is left in `block`.
    static CK_RV VerifyRSA(EVP_PKEY* key, const CK_BYTE* data, CK_ULONG dataLength, const CK_BYTE* signature,
                           CK_ULONG signatureLength, Terminal::bytes& block);
    // ECDSA over the hash as given. The signature is r followed by s (as the
    // module's own C_Sign makes it) or a DER ECDSA-Sig-Value.
    static CK_RV VerifyEC(EVP_PKEY* key, const CK_BYTE* hash, CK_ULONG hashLength, const CK_BYTE* signature,
                          CK_ULONG signatureLength);
    // PKCS #1 v1.5 (block type 2) encryption of the data, one modulus long.
    static CK_RV EncryptRSA(EVP_PKEY* key, const CK_BYTE* data, CK_ULONG dataLength, Terminal::bytes& ciphertext);
};

} // namespace Dov::Ziruvorozo::Pkcs11
