/*
 * Holds one session's state: the card, its object list, a SlotLogin held through a shared pointer,
 * and the digest, sign, verify, decrypt and encrypt operations. Object handles are 1-based indices
 * into _objects. The objects given at construction are counted in _tokenObjectCount. Key
 * operations start through StartKeyOperation, which checks the token, arguments, login, key and
 * mechanism in a fixed order. Finish then ends an operation only when CallerBuffer::EndsOperation
 * says the call completed it. Login ends also clear the context-login flags of sign and decrypt.
 */
#include "pkcs11/Pkcs11Session.h"

#include "pkcs11/CallerBuffer.h"
#include "pkcs11/CardMechanisms.h"
#include "pkcs11/Pkcs11Object.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace Dov::Ziruvorozo::Pkcs11 {

Pkcs11Session::Pkcs11Session(CK_SLOT_ID slotId, CK_SESSION_HANDLE handle, CK_FLAGS flags,
                             std::shared_ptr<Terminal::Card> card,
                             std::vector<std::shared_ptr<Pkcs11Object>> objects, std::shared_ptr<SlotLogin> login)
    : _card(std::move(card)), _objects(std::move(objects)), _tokenObjectCount(_objects.size()), _slotId(slotId),
      _handle(handle), _flags(flags), _login(std::move(login))
{
}

Pkcs11Session::~Pkcs11Session() = default;

std::shared_ptr<Pkcs11Object> Pkcs11Session::ObjectOf(CK_OBJECT_HANDLE handle) const
{
    // Handle 0 is never valid; handle 3, if not beyond the list, is _objects[2].
    if (handle == 0 || IsBeyond(handle))
        return nullptr;
    return _objects[handle - 1];
}

CK_RV Pkcs11Session::StartKeyOperation(KeyOperation& operation, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key,
                                       const StartRules& rules)
{
    // Order of refusals: token, key 0, mechanism and its parameters, login, an active operation,
    // unknown object, the permission attribute, then the allowed mechanisms. A key whose
    // permission flag is false fails with rules.notPermitted before its mechanism is looked at.
    const CK_RV token = CheckToken();
    if (token != CKR_OK)
        return token;
    if (key == 0)
        return CKR_KEY_HANDLE_INVALID;
    if (mechanism == nullptr || !CallerBuffer::IsGiven(mechanism->pParameter, mechanism->ulParameterLen))
        return CKR_ARGUMENTS_BAD;
    if (rules.needsLogin && !_login->IsPinCached())
        return CKR_USER_NOT_LOGGED_IN;
    // When rules.keepsRunning is false, an active operation does not block the start.
    if (rules.keepsRunning && operation.IsActive())
        return CKR_OPERATION_ACTIVE;
    const auto object = ObjectOf(key);
    if (!object)
        return rules.noObject;
    if (!object->IsTrue(rules.permission))
        return rules.notPermitted;
    if (!object->AllowsMechanism(mechanism->mechanism))
        return CKR_MECHANISM_INVALID;
    operation.Start(*mechanism, object);
    return CKR_OK;
}

CK_RV Pkcs11Session::Finish(KeyOperation& operation, const CK_BYTE* output, CK_RV result)
{
    // The operation stays alive when EndsOperation, given the output pointer and result, returns
    // false, so the caller can call again.
    if (CallerBuffer::EndsOperation(output, result))
        operation.End();
    return result;
}

CK_RV Pkcs11Session::End(KeyOperation& operation, CK_RV result)
{
    operation.End();
    return result;
}

void Pkcs11Session::EndLogin()
{
    _login->End();
    _pinFailed = false;
    _sign.contextLogin = false;
    _sign.contextLoginFailed = false;
    _decrypt.contextLogin = false;
    _decrypt.contextLoginFailed = false;
}

void Pkcs11Session::AfterCardKeyUse(const CardKeyUse& use, bool contextLogin)
{
    if (use.pinRejected) {
        // EndLogin clears _pinFailed, so the flag is set only after it.
        EndLogin();
        _pinFailed = true;
        return;
    }
    // A card-requested logout is skipped for a context login and when no one is logged in.
    if (use.logOut && !contextLogin && _login->IsLoggedIn())
        EndLogin();
}

void Pkcs11Session::EndOperation(Operation operation)
{
    switch (operation) {
    case Operation::Digest:
        _digest.End();
        break;
    case Operation::Sign:
        _sign.End();
        break;
    case Operation::Verify:
        _verify.End();
        break;
    case Operation::Decrypt:
        _decrypt.End();
        break;
    case Operation::Encrypt:
        _encrypt.End();
        break;
    }
}

CK_RV Pkcs11Session::CheckToken()
{
    // Presence is checked before recognition, so a missing card reports CKR_TOKEN_NOT_PRESENT.
    if (!_card->IsPresent())
        return CKR_TOKEN_NOT_PRESENT;
    if (!_card->GetHasTypeName())
        return CKR_TOKEN_NOT_RECOGNIZED;
    return CKR_OK;
}

CK_RV Pkcs11Session::GetSessionInfo(CK_SESSION_INFO_PTR info) const
{
    if (info == nullptr)
        return CKR_ARGUMENTS_BAD;
    const bool user = _login->IsLoggedIn();
    info->slotID = _slotId;
    // The state is picked from two facts: read-write or read-only, and whether the slot login is
    // present.
    if (IsReadWrite())
        info->state = user ? CKS_RW_USER_FUNCTIONS : CKS_RW_PUBLIC_SESSION;
    else
        info->state = user ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
    info->flags = _flags;
    info->ulDeviceError = 0;
    return CKR_OK;
}

CK_RV Pkcs11Session::DigestInit(CK_MECHANISM_PTR mechanism)
{
    const CK_RV token = CheckToken();
    if (token != CKR_OK)
        return token;
    if (mechanism == nullptr)
        return CKR_ARGUMENTS_BAD;
    // Digesting needs the cached PIN like the card operations do.
    if (!_login->IsPinCached())
        return CKR_USER_NOT_LOGGED_IN;
    if (!DigestOperation::IsSupported(mechanism->mechanism))
        return CKR_MECHANISM_INVALID;
    _digest.Start(mechanism->mechanism);
    return CKR_OK;
}

CK_RV Pkcs11Session::Digest(CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR digest, CK_ULONG_PTR digestLength)
{
    // C_Digest is refused once the digest is in the Gathering state, and the refusal also ends the
    // digest.
    const CK_RV checked =
        CheckDigestCall(data != nullptr && digestLength != nullptr, DigestOperation::State::Gathering);
    if (checked != CKR_OK)
        return checked;
    return FinishDigest(digest, _digest.DigestAll(data, dataLength, digest, digestLength));
}

CK_RV Pkcs11Session::DigestUpdate(CK_BYTE_PTR part, CK_ULONG partLength)
{
    const CK_RV token = CheckToken();
    if (token != CKR_OK)
        return token;
    // A zero-length part is refused. Errors here leave the digest running, unlike those from
    // CheckDigestCall.
    if (part == nullptr || partLength == 0)
        return CKR_ARGUMENTS_BAD;
    if (_digest.GetState() == DigestOperation::State::None)
        return CKR_OPERATION_NOT_INITIALIZED;
    if (!_login->IsPinCached())
        return CKR_USER_NOT_LOGGED_IN;
    _digest.Update(part, partLength);
    return CKR_OK;
}

CK_RV Pkcs11Session::DigestFinal(CK_BYTE_PTR digest, CK_ULONG_PTR digestLength)
{
    // DigestFinal is refused while the state is still Initialised.
    const CK_RV checked = CheckDigestCall(digestLength != nullptr, DigestOperation::State::Initialised);
    if (checked != CKR_OK)
        return checked;
    return FinishDigest(digest, _digest.Final(digest, digestLength));
}

CK_RV Pkcs11Session::CheckDigestCall(bool argumentsGiven, DigestOperation::State refused)
{
    // Each test runs only while no earlier one failed, so the first failure is returned, and any
    // failure ends the digest.
    CK_RV result = CheckToken();
    if (result == CKR_OK && !argumentsGiven)
        result = CKR_ARGUMENTS_BAD;
    if (result == CKR_OK && _digest.GetState() == DigestOperation::State::None)
        result = CKR_OPERATION_NOT_INITIALIZED;
    if (result == CKR_OK && _digest.GetState() == refused)
        result = CKR_OPERATION_ACTIVE;
    if (result == CKR_OK && !_login->IsPinCached())
        result = CKR_USER_NOT_LOGGED_IN;
    if (result != CKR_OK)
        _digest.End();
    return result;
}

CK_RV Pkcs11Session::FinishDigest(CK_BYTE_PTR digest, CK_RV result)
{
    if (CallerBuffer::EndsOperation(digest, result))
        _digest.End();
    return result;
}

CK_RV Pkcs11Session::SeedRandom(CK_BYTE_PTR seed, CK_ULONG seedLength)
{
    if (seed == nullptr)
        return CKR_ARGUMENTS_BAD;
    // Mixed in without entropy credit: the host's bytes may be predictable.
    for (CK_ULONG done = 0; done < seedLength;) {
        const int chunk = static_cast<int>(std::min<CK_ULONG>(seedLength - done, INT_MAX));
        RAND_add(seed + done, chunk, 0.0);
        done += static_cast<CK_ULONG>(chunk);
    }
    return CKR_OK;
}

CK_RV Pkcs11Session::GenerateRandom(CK_BYTE_PTR randomData, CK_ULONG randomLength)
{
    if (randomData == nullptr)
        return CKR_ARGUMENTS_BAD;
    for (CK_ULONG done = 0; done < randomLength;) {
        // Same chunking as SeedRandom. On failure, the chunks already written stay in the caller's
        // buffer.
        const int chunk = static_cast<int>(std::min<CK_ULONG>(randomLength - done, INT_MAX));
        if (RAND_bytes(randomData + done, chunk) != 1)
            return CKR_FUNCTION_FAILED;
        done += static_cast<CK_ULONG>(chunk);
    }
    return CKR_OK;
}

} // namespace Dov::Ziruvorozo::Pkcs11
