#pragma once

#include "pkcs11/CardFailureResult.h"
#include "pkcs11/Cryptoki30.h"
#include "pkcs11/DigestOperation.h"
#include "pkcs11/FindOperation.h"
#include "pkcs11/KeyOperation.h"
#include "pkcs11/SlotLogin.h"

#include "Terminal/Card/Card.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {
class Pin;
}

namespace Dov::Ziruvorozo::Pkcs11 {

class Pkcs11Object;
class PinText;
struct CardKeyUse;

// One open session: the card it was opened on, its objects, the login of its
// slot (shared with the slot's other sessions) and the state of the
// operations in progress on it. Owned by its slot's session list and by the
// module's handle table.
//
// Object handles: the object of handle h is at position h - 1 of the object
// list; a destroyed object leaves its place empty, so no handle is ever
// given twice and every other object keeps its own.
class Pkcs11Session {
public:
    Pkcs11Session(CK_SLOT_ID slotId, CK_SESSION_HANDLE handle, CK_FLAGS flags,
                  std::shared_ptr<Terminal::Card> card, std::vector<std::shared_ptr<Pkcs11Object>> objects,
                  std::shared_ptr<SlotLogin> login);
    ~Pkcs11Session();

    Pkcs11Session(const Pkcs11Session&) = delete;
    Pkcs11Session& operator=(const Pkcs11Session&) = delete;

    // The operations a session keeps state for between calls.
    enum class Operation { Digest, Sign, Verify, Decrypt, Encrypt };

    CK_SLOT_ID GetSlotId() const { return _slotId; }
    CK_SESSION_HANDLE GetHandle() const { return _handle; }
    CK_FLAGS GetFlags() const { return _flags; }
    bool IsReadWrite() const { return (_flags & CKF_RW_SESSION) != 0; }
    // The last PIN verification through this session failed with a wrong PIN.
    bool GetPinFailed() const { return _pinFailed; }
    // The session's objects; the object of handle h is at position h - 1,
    // empty once destroyed.
    const std::vector<std::shared_ptr<Pkcs11Object>>& GetObjects() const { return _objects; }
    // Objects with a handle up to this number were read from the card.
    CK_ULONG GetTokenObjectCount() const { return _tokenObjectCount; }

    // The card gone: CKR_TOKEN_NOT_PRESENT; not recognised:
    // CKR_TOKEN_NOT_RECOGNIZED; else CKR_OK. A reset card raises -10.
    CK_RV CheckToken();

    CK_RV GetSessionInfo(CK_SESSION_INFO_PTR info) const;

    // Ends the operation of that kind, whatever its state: what the calls
    // that drive it do with every failure but a buffer too small.
    void EndOperation(Operation operation);

    // Login is the slot's: a user login through any session logs in all of
    // them. The card verifies the PIN of the slot's key set; the verified PIN
    // is kept encrypted for the card to verify again before each use of a key.
    CK_RV LogIn(const CK_UTF8CHAR* pin, CK_ULONG pinLength, CK_USER_TYPE userType);
    CK_RV LogOut();
    // Changes the card PIN of the slot's key set. Logs nobody in: only a
    // slot already logged in keeps the new PIN for its operations. A change
    // the card refuses leaves the login and its cached PIN as they were.
    CK_RV ChangePin(const CK_UTF8CHAR* oldPin, CK_ULONG oldLength, const CK_UTF8CHAR* newPin, CK_ULONG newLength);

    CK_RV DigestInit(CK_MECHANISM_PTR mechanism);
    CK_RV Digest(CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR digest, CK_ULONG_PTR digestLength);
    CK_RV DigestUpdate(CK_BYTE_PTR part, CK_ULONG partLength);
    CK_RV DigestFinal(CK_BYTE_PTR digest, CK_ULONG_PTR digestLength);

    // Signatures by the card, in one call or in parts (the parts together
    // are the data the mechanism signs); decryption in one call only, its
    // update and final calls check their state and end the operation.
    CK_RV SignInit(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    CK_RV Sign(CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength);
    CK_RV SignUpdate(CK_BYTE_PTR part, CK_ULONG partLength);
    CK_RV SignFinal(CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength);
    CK_RV DecryptInit(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    CK_RV Decrypt(CK_BYTE_PTR encrypted, CK_ULONG encryptedLength, CK_BYTE_PTR data, CK_ULONG_PTR dataLength);
    CK_RV DecryptUpdate(CK_BYTE_PTR encryptedPart, CK_ULONG encryptedPartLength, CK_BYTE_PTR part,
                        CK_ULONG_PTR partLength);
    CK_RV DecryptFinal(CK_BYTE_PTR lastPart, CK_ULONG_PTR lastPartLength);
    // ECDH by the card; the result is a new session object, a generic secret.
    CK_RV DeriveKey(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE baseKey, CK_ATTRIBUTE_PTR entries,
                    CK_ULONG entryCount, CK_OBJECT_HANDLE_PTR newKey);

    // Verification and encryption in software with a certificate's public
    // key: verification like signing, encryption in one call only.
    CK_RV VerifyInit(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    CK_RV Verify(CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR signature, CK_ULONG signatureLength);
    CK_RV VerifyUpdate(CK_BYTE_PTR part, CK_ULONG partLength);
    CK_RV VerifyFinal(CK_BYTE_PTR signature, CK_ULONG signatureLength);
    CK_RV EncryptInit(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    CK_RV Encrypt(CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR encrypted, CK_ULONG_PTR encryptedLength);
    CK_RV EncryptUpdate(CK_BYTE_PTR part, CK_ULONG partLength, CK_BYTE_PTR encryptedPart,
                        CK_ULONG_PTR encryptedPartLength);
    CK_RV EncryptFinal(CK_BYTE_PTR lastPart, CK_ULONG_PTR lastPartLength);

    // Search and attributes work on the objects kept in the session.
    CK_RV FindObjectsInit(CK_ATTRIBUTE_PTR entries, CK_ULONG entryCount);
    CK_RV FindObjects(CK_OBJECT_HANDLE_PTR objects, CK_ULONG maxObjectCount, CK_ULONG_PTR objectCount);
    CK_RV FindObjectsFinal();
    CK_RV GetObjectSize(CK_OBJECT_HANDLE object, CK_ULONG_PTR size) const;
    CK_RV GetAttributeValue(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR entries, CK_ULONG entryCount) const;
    CK_RV SetAttributeValue(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR entries, CK_ULONG entryCount);
    // Only a derived key (a session object) can be destroyed.
    CK_RV DestroyObject(CK_OBJECT_HANDLE object);

    // Random bytes come from OpenSSL's generator, and seeds are mixed into
    // it: a host's seed can add to the generator's state, never replace it.
    CK_RV SeedRandom(CK_BYTE_PTR seed, CK_ULONG seedLength);
    CK_RV GenerateRandom(CK_BYTE_PTR randomData, CK_ULONG randomLength);

private:
    CK_RV ContextSpecificLogIn(const PinText& pin);
    // Runs `use` on the card's PIN of the slot's key set, inside a card
    // session with the profile's channel open: CKR_OK, or the result of the
    // failure for that work (CardFailureResult), a failure it leaves to the
    // frame passing on; the failure answered is noted in `answered`. Whether
    // the card refused the PIN is noted on the session (until it accepts one).
    using Work = CardFailureResult::Work;
    CK_RV OnCardPin(Work work, const std::function<void(Terminal::Pin&)>& use,
                    std::optional<CardFailureResult::Failure>& answered);
    // Has the card verify `pin`, as a login does.
    CK_RV VerifyPin(const PinText& pin);
    // The card signs `data` with the operation's key (C_Sign, and C_SignFinal
    // with the parts gathered), after the login checks; ends the operation
    // as the length rule says.
    CK_RV SignData(const CK_BYTE* data, CK_ULONG dataLength, CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength);
    // The same for a verification.
    CK_RV VerifyData(const CK_BYTE* data, CK_ULONG dataLength, const CK_BYTE* signature, CK_ULONG signatureLength);
    // The login of the slot ends; this session's own PIN and context-login
    // flags are cleared.
    void EndLogin();
    // After a use of a card key: a cached PIN the card refused is wiped and
    // the login ended, so that no host retry costs another try; a key that
    // needs the PIN for every use ends the login unless `contextLogin`.
    void AfterCardKeyUse(const CardKeyUse& use, bool contextLogin);

    // What starting a key operation asks of its key and of the session.
    struct StartRules {
        // The key attribute that must be CK_TRUE (CKA_SIGN, CKA_VERIFY, ...).
        CK_ATTRIBUTE_TYPE permission;
        // The answer when it is not.
        CK_RV notPermitted;
        // The answer for a handle that names no object.
        CK_RV noObject;
        // A user PIN must be kept for the slot.
        bool needsLogin;
        // An operation of the kind that is running is kept (CKR_OPERATION_ACTIVE)
        // rather than replaced.
        bool keepsRunning;
    };
    // The init calls: the token, the key handle 0, the mechanism, the login,
    // a running operation, the key object, its permission and mechanisms,
    // in that order; then the operation starts.
    CK_RV StartKeyOperation(KeyOperation& operation, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key,
                            const StartRules& rules);

    // The object of a handle; null for 0, a handle never given, or a
    // destroyed object.
    std::shared_ptr<Pkcs11Object> ObjectOf(CK_OBJECT_HANDLE handle) const;
    // Whether the handle lies beyond every handle the session has given.
    bool IsBeyond(CK_OBJECT_HANDLE handle) const { return handle > _objects.size(); }

    // The checks of C_Digest and C_DigestFinal, in order: the token, the
    // arguments, an operation in the state the call needs (the other state
    // is CKR_OPERATION_ACTIVE), the login. A failure ends the operation.
    CK_RV CheckDigestCall(bool argumentsGiven, DigestOperation::State refused);
    // Applies the rule on when a digest call ends the operation; returns `result`.
    CK_RV FinishDigest(CK_BYTE_PTR digest, CK_RV result);
    // The same rule for a key operation.
    static CK_RV Finish(KeyOperation& operation, const CK_BYTE* output, CK_RV result);
    // Ends the operation and returns `result`.
    static CK_RV End(KeyOperation& operation, CK_RV result);

    const std::shared_ptr<Terminal::Card> _card;
    std::vector<std::shared_ptr<Pkcs11Object>> _objects;
    const CK_ULONG _tokenObjectCount;
    const CK_SLOT_ID _slotId;
    const CK_SESSION_HANDLE _handle;
    const CK_FLAGS _flags;
    bool _pinFailed = false;
    const std::shared_ptr<SlotLogin> _login;
    DigestOperation _digest;
    KeyOperation _sign;
    KeyOperation _verify;
    KeyOperation _decrypt;
    KeyOperation _encrypt;
    FindOperation _find;
};

} // namespace Dov::Ziruvorozo::Pkcs11
