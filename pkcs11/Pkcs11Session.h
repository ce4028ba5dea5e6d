#pragma once

#include "pkcs11/Cryptoki30.h"
#include "pkcs11/DigestOperation.h"
#include "pkcs11/SlotLogin.h"

#include "Terminal/Card/Card.h"

#include <memory>
#include <vector>

namespace Dov::Ziruvorozo::Pkcs11 {

class Pkcs11Object;

// One open session: the card it was opened on, its objects, the login of its
// slot (shared with the slot's other sessions) and the state of the
// operations in progress on it. Owned by its slot's session list and by the
// module's handle table.
class Pkcs11Session {
public:
    Pkcs11Session(CK_SLOT_ID slotId, CK_SESSION_HANDLE handle, CK_FLAGS flags,
                  std::shared_ptr<Terminal::Card> card, std::vector<std::shared_ptr<Pkcs11Object>> objects,
                  std::shared_ptr<SlotLogin> login);
    ~Pkcs11Session();

    Pkcs11Session(const Pkcs11Session&) = delete;
    Pkcs11Session& operator=(const Pkcs11Session&) = delete;

    CK_SLOT_ID GetSlotId() const { return _slotId; }
    CK_SESSION_HANDLE GetHandle() const { return _handle; }
    CK_FLAGS GetFlags() const { return _flags; }
    bool IsReadWrite() const { return (_flags & CKF_RW_SESSION) != 0; }
    // The last PIN verification through this session failed with a wrong PIN.
    bool GetPinFailed() const { return _pinFailed; }
    // The session's objects; the object of handle h is at position h - 1.
    const std::vector<std::shared_ptr<Pkcs11Object>>& GetObjects() const { return _objects; }
    // Objects with a handle up to this number were read from the card.
    CK_ULONG GetTokenObjectCount() const { return _tokenObjectCount; }

    // The card gone: CKR_TOKEN_NOT_PRESENT; not recognised:
    // CKR_TOKEN_NOT_RECOGNIZED; else CKR_OK. A reset card raises -10.
    CK_RV CheckToken();

    CK_RV GetSessionInfo(CK_SESSION_INFO_PTR info) const;

    CK_RV DigestInit(CK_MECHANISM_PTR mechanism);
    CK_RV Digest(CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR digest, CK_ULONG_PTR digestLength);
    CK_RV DigestUpdate(CK_BYTE_PTR part, CK_ULONG partLength);
    CK_RV DigestFinal(CK_BYTE_PTR digest, CK_ULONG_PTR digestLength);

    // Random bytes come from OpenSSL's generator, and seeds are mixed into
    // it: a host's seed can add to the generator's state, never replace it.
    CK_RV SeedRandom(CK_BYTE_PTR seed, CK_ULONG seedLength);
    CK_RV GenerateRandom(CK_BYTE_PTR randomData, CK_ULONG randomLength);

private:
    // The checks of C_Digest and C_DigestFinal, in order: the token, the
    // arguments, an operation in the state the call needs (the other state
    // is CKR_OPERATION_ACTIVE), the login. A failure ends the operation.
    CK_RV CheckDigestCall(bool argumentsGiven, DigestOperation::State refused);
    // Applies the rule on when a digest call ends the operation; returns `result`.
    CK_RV FinishDigest(CK_BYTE_PTR digest, CK_RV result);

    const std::shared_ptr<Terminal::Card> _card;
    std::vector<std::shared_ptr<Pkcs11Object>> _objects;
    const CK_ULONG _tokenObjectCount;
    const CK_SLOT_ID _slotId;
    const CK_SESSION_HANDLE _handle;
    const CK_FLAGS _flags;
    bool _pinFailed = false;
    const std::shared_ptr<SlotLogin> _login;
    DigestOperation _digest;
};

} // namespace Dov::Ziruvorozo::Pkcs11
