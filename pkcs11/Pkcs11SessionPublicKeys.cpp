// The operations of a session that the module computes itself with a
// certificate's public key: verification and encryption.
#include "pkcs11/Pkcs11Session.h"

#include "pkcs11/CallerBuffer.h"
#include "pkcs11/Pkcs11Object.h"
#include "pkcs11/SoftwareMechanisms.h"

namespace Dov::Ziruvorozo::Pkcs11 {

// StartKeyOperation receives the attribute the key must allow, the codes for a key without it and
// for a bad handle, and two flags. EncryptInit passes other codes and both flags true.
CK_RV Pkcs11Session::VerifyInit(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    // Verification needs no login.
    return StartKeyOperation(_verify, mechanism, key,
                             {CKA_VERIFY, CKR_KEY_FUNCTION_NOT_PERMITTED, CKR_OBJECT_HANDLE_INVALID, false, false});
}

// Verify is single-part: after VerifyUpdate has put the operation in the Gathering state, it is
// refused with CKR_OPERATION_ACTIVE. Every failure here ends the operation through End.
CK_RV Pkcs11Session::Verify(CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR signature, CK_ULONG signatureLength)
{
    const CK_RV token = CheckToken();
    if (token != CKR_OK)
        return End(_verify, token);
    if (_verify.GetState() == KeyOperation::State::None)
        return End(_verify, CKR_OPERATION_NOT_INITIALIZED);
    if (_verify.GetState() == KeyOperation::State::Gathering)
        return End(_verify, CKR_OPERATION_ACTIVE);
    if (data == nullptr || signature == nullptr)
        return End(_verify, CKR_ARGUMENTS_BAD);

    return VerifyData(data, dataLength, signature, signatureLength);
}

// The public key comes from the session's objects for the key handle that _verify recorded at
// VerifyInit. The mechanism chosen at init then selects the check.
CK_RV Pkcs11Session::VerifyData(const CK_BYTE* data, CK_ULONG dataLength, const CK_BYTE* signature,
                                CK_ULONG signatureLength)
{
    // Every result ends the operation: one verification per C_VerifyInit.
    const auto key = SoftwareMechanisms::PublicKeyOf(_objects, *_verify.GetKey());
    switch (_verify.GetMechanism()) {
    case CKM_ECDSA:
        return End(_verify, SoftwareMechanisms::VerifyEC(key.get(), data, dataLength, signature, signatureLength));
    case CKM_RSA_PKCS:
        return End(_verify, SoftwareMechanisms::VerifyRSA(key.get(), data, dataLength, signature, signatureLength,
                                                          _verify.Result()));
    // A mechanism other than CKM_ECDSA or CKM_RSA_PKCS is refused only now, at verification time,
    // and the operation ends with it.
    default:
        return End(_verify, CKR_MECHANISM_INVALID);
    }
}

// Here the arguments are checked before the activity, and no failure calls End, so a rejected part
// leaves the operation running. A zero-length part counts as a bad argument.
CK_RV Pkcs11Session::VerifyUpdate(CK_BYTE_PTR part, CK_ULONG partLength)
{
    const CK_RV token = CheckToken();
    if (token != CKR_OK)
        return token;
    if (part == nullptr)
        return CKR_ARGUMENTS_BAD;
    if (!_verify.IsActive())
        return CKR_OPERATION_NOT_INITIALIZED;
    if (partLength == 0)
        return CKR_ARGUMENTS_BAD;
    _verify.Append(part, partLength);
    return CKR_OK;
}

// The signature is checked before the state, unlike in Verify. An operation still in the
// Initialised state, which Verify accepts, is refused here with CKR_OPERATION_ACTIVE.
CK_RV Pkcs11Session::VerifyFinal(CK_BYTE_PTR signature, CK_ULONG signatureLength)
{
    const CK_RV token = CheckToken();
    if (token != CKR_OK)
        return End(_verify, token);
    if (signature == nullptr || signatureLength == 0)
        return End(_verify, CKR_ARGUMENTS_BAD);
    if (_verify.GetState() == KeyOperation::State::None)
        return End(_verify, CKR_OPERATION_NOT_INITIALIZED);
    if (_verify.GetState() == KeyOperation::State::Initialised)
        return End(_verify, CKR_OPERATION_ACTIVE);
    // The parts together are the data, verified as C_Verify verifies it.
    const Terminal::bytes gathered = _verify.Data();
    // VerifyData ends the operation whatever its result, just as after C_Verify.
    return VerifyData(gathered.data(), gathered.size(), signature, signatureLength);
}

// A key without CKA_ENCRYPT is reported as CKR_KEY_TYPE_INCONSISTENT, and a bad handle as
// CKR_KEY_HANDLE_INVALID.
CK_RV Pkcs11Session::EncryptInit(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    return StartKeyOperation(_encrypt, mechanism, key,
                             {CKA_ENCRYPT, CKR_KEY_TYPE_INCONSISTENT, CKR_KEY_HANDLE_INVALID, true, true});
}

// Only CKM_RSA_PKCS is accepted, and it is checked here rather than at init. encrypted may be
// null; it goes unchecked to CallerBuffer::Deliver and Finish, which choose between a length query
// and delivery.
CK_RV Pkcs11Session::Encrypt(CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR encrypted,
                             CK_ULONG_PTR encryptedLength)
{
    const CK_RV token = CheckToken();
    if (token != CKR_OK)
        return End(_encrypt, token);
    if (!_encrypt.IsActive())
        return End(_encrypt, CKR_OPERATION_NOT_INITIALIZED);
    if (data == nullptr || encryptedLength == nullptr)
        return End(_encrypt, CKR_ARGUMENTS_BAD);
    if (_encrypt.GetMechanism() != CKM_RSA_PKCS)
        return End(_encrypt, CKR_MECHANISM_INVALID);
    if (dataLength == 0)
        return End(_encrypt, CKR_DATA_LEN_RANGE);

    // Computed once per operation: a length query and the call that takes
    // the ciphertext hand out the same bytes, though the padding is random.
    Terminal::bytes& ciphertext = _encrypt.Result();
    // An empty result means nothing has been encrypted yet in this operation. On a second call,
    // after a length query with null encrypted, the stored ciphertext is delivered and that call's
    // data is not encrypted again.
    if (ciphertext.empty()) {
        const auto key = SoftwareMechanisms::PublicKeyOf(_objects, *_encrypt.GetKey());
        const CK_RV encryptedNow = SoftwareMechanisms::EncryptRSA(key.get(), data, dataLength, ciphertext);
        if (encryptedNow != CKR_OK)
            return End(_encrypt, encryptedNow);
    }
    return Finish(_encrypt, encrypted, CallerBuffer::Deliver(ciphertext, encrypted, encryptedLength));
}

// The output buffer is never used. Once the arguments pass, the call always ends the operation
// with CKR_MECHANISM_INVALID, so any attempt at multi-part encryption cancels the EncryptInit.
CK_RV Pkcs11Session::EncryptUpdate(CK_BYTE_PTR part, CK_ULONG partLength, CK_BYTE_PTR,
                                   CK_ULONG_PTR encryptedPartLength)
{
    const CK_RV token = CheckToken();
    if (token != CKR_OK)
        return End(_encrypt, token);
    if (!_encrypt.IsActive())
        return End(_encrypt, CKR_OPERATION_NOT_INITIALIZED);
    if (part == nullptr || encryptedPartLength == nullptr || partLength == 0)
        return End(_encrypt, CKR_ARGUMENTS_BAD);
    // CKM_RSA_PKCS encrypts in one part only.
    return End(_encrypt, CKR_MECHANISM_INVALID);
}

// Both arguments are ignored. An active operation is always ended here with CKR_OPERATION_ACTIVE.
CK_RV Pkcs11Session::EncryptFinal(CK_BYTE_PTR, CK_ULONG_PTR)
{
    const CK_RV token = CheckToken();
    if (token != CKR_OK)
        return End(_encrypt, token);
    if (!_encrypt.IsActive())
        return End(_encrypt, CKR_OPERATION_NOT_INITIALIZED);
    return End(_encrypt, CKR_OPERATION_ACTIVE);
}

} // namespace Dov::Ziruvorozo::Pkcs11
