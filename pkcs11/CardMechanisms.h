#pragma once

#include "pkcs11/Cryptoki30.h"
#include "pkcs11/SlotLogin.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Foundation/Conversions.h"

namespace Dov::Ziruvorozo::Pkcs11 {

class Pkcs11Object;

// One use of a private key on the card for a session: the card, the key
// object and the slot's login, whose cached PIN the card verifies again
// before the key works. What the use found out comes back in its flags.
struct CardKeyUse {
    Terminal::Card& card;
    const Pkcs11Object& key;
    const SlotLogin& login;
    // The card refused the cached PIN (wrong or blocked): the caller ends the login.
    bool pinRejected = false;
    // The key needs the PIN for every use: the caller ends the login.
    bool logOut = false;
};

// The mechanisms the card computes. Each runs its commands inside one card
// session with the profile's secure channel open (Terminal::CardSession),
// closed again on every way out. A result already held (a signature or plaintext
// the caller's buffer could not take) is delivered without the card: no
// transaction, no channel, no PIN. Data the key cannot take are refused
// before the card is asked. A failure of the card library anywhere in the
// card's work is answered by CardFailureResult (a refused cached PIN with
// CKR_USER_NOT_LOGGED_IN, noted on the use); only a reset card leaves as an
// exception, for the frame to run the call again.
class CardMechanisms {
public:
    // PKCS #1 v1.5 signature of the data as given (a DigestInfo, normally),
    // at most the modulus length less 11 bytes (CKR_DATA_LEN_RANGE); the
    // announced length is the modulus length.
    static CK_RV SignRSA(CardKeyUse& use, const CK_BYTE* data, CK_ULONG dataLength, CK_BYTE_PTR signature,
                         CK_ULONG_PTR signatureLength, Terminal::bytes& result);
    // ECDSA of a hash already fitted to the key, answered as r followed by s.
    static CK_RV SignEC(CardKeyUse& use, const CK_BYTE* hash, CK_ULONG hashLength, CK_BYTE_PTR signature,
                        CK_ULONG_PTR signatureLength, Terminal::bytes& result);
    // The card's decipherment of an RSA cryptogram of the modulus length
    // (otherwise CKR_ENCRYPTED_DATA_LEN_RANGE), the plaintext as the card
    // answers it. A length query already has the card decrypt.
    static CK_RV DecryptRSA(CardKeyUse& use, const CK_BYTE* encrypted, CK_ULONG encryptedLength, CK_BYTE_PTR data,
                            CK_ULONG_PTR dataLength, Terminal::bytes& result);
    // The ECDH shared secret with the peer's public key, through the
    // mechanism's key-derivation function.
    static CK_RV DeriveECDHKey(CardKeyUse& use, const CK_MECHANISM& mechanism, Terminal::bytes& output);
};

} // namespace Dov::Ziruvorozo::Pkcs11
