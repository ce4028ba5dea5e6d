// The operations of a session that the card computes with its private keys:
// signatures, decryption and ECDH key derivation.
#include "pkcs11/Pkcs11Session.h"

#include "pkcs11/CallerBuffer.h"
#include "pkcs11/CardMechanisms.h"
#include "pkcs11/Pkcs11Object.h"

#include <algorithm>

namespace Dov::Ziruvorozo::Pkcs11 {

namespace {

using Terminal::bytes;

// An ECDSA hash fitted to the key: a shorter hash is placed at the end of
// zero bytes, a longer one cut to its first bytes.
bytes FitHash(const CK_BYTE* hash, CK_ULONG hashLength, std::size_t keyBytes)
{
    bytes fitted(keyBytes, 0);
    if (hashLength >= keyBytes)
        std::copy_n(hash, keyBytes, fitted.begin());
    else
        std::copy_n(hash, hashLength, fitted.end() - static_cast<std::ptrdiff_t>(hashLength));
    return fitted;
}

// The values a derived key takes from its template: each one the template
// holds, and the default of each one it does not hold.
struct DerivedKeyTemplate {
    CK_BBOOL token = CK_FALSE;
    CK_KEY_TYPE keyType = CKK_GENERIC_SECRET;
    CK_OBJECT_CLASS objectClass = CKO_SECRET_KEY;
    CK_ULONG valueLength = 0;
    CK_BBOOL extractable = CK_TRUE;
    CK_BBOOL sensitive = CK_FALSE;

    // CKR_OK, or CKR_ATTRIBUTE_VALUE_INVALID for a value longer than its
    // attribute holds. A shorter value fills the first bytes.
    CK_RV Read(const Pkcs11Object& object)
    {
        const struct {
            CK_ATTRIBUTE_TYPE type;
            void* room;
            std::size_t size;
        } values[] = {
            {CKA_TOKEN, &token, sizeof(token)},
            {CKA_KEY_TYPE, &keyType, sizeof(keyType)},
            {CKA_CLASS, &objectClass, sizeof(objectClass)},
            {CKA_VALUE_LEN, &valueLength, sizeof(valueLength)},
            {CKA_EXTRACTABLE, &extractable, sizeof(extractable)},
            {CKA_SENSITIVE, &sensitive, sizeof(sensitive)},
        };
        for (const auto& value : values) {
            const bytes* given = object.ValueOf(value.type);
            if (given == nullptr)
                continue;
            if (given->size() > value.size)
                return CKR_ATTRIBUTE_VALUE_INVALID;
            object.Read(value.type, value.room, value.size);
        }
        return CKR_OK;
    }
};

} // namespace

CK_RV Pkcs11Session::SignInit(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    // Any key of the list that may sign: C_Sign refuses what does not sign.
    return StartKeyOperation(_sign, mechanism, key,
                             {CKA_SIGN, CKR_KEY_FUNCTION_NOT_PERMITTED, CKR_OBJECT_HANDLE_INVALID, true, false});
}

CK_RV Pkcs11Session::Sign(CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR signature,
                          CK_ULONG_PTR signatureLength)
{
    const CK_RV token = CheckToken();
    if (token != CKR_OK)
        return End(_sign, token);
    if (data == nullptr || signatureLength == nullptr)
        return End(_sign, CKR_ARGUMENTS_BAD);
    if (_sign.GetState() == KeyOperation::State::None)
        return End(_sign, CKR_OPERATION_NOT_INITIALIZED);
    if (_sign.GetState() == KeyOperation::State::Gathering)
        return End(_sign, CKR_OPERATION_ACTIVE);
    return SignData(data, dataLength, signature, signatureLength);
}

CK_RV Pkcs11Session::SignData(const CK_BYTE* data, CK_ULONG dataLength, CK_BYTE_PTR signature,
                              CK_ULONG_PTR signatureLength)
{
    // A signature the card made already can be fetched after the login ended.
    if (!_login->IsPinCached() && _sign.Result().empty())
        return End(_sign, CKR_USER_NOT_LOGGED_IN);
    if (_sign.contextLoginFailed)
        return End(_sign, CKR_USER_NOT_LOGGED_IN);

    const bool contextLogin = _sign.contextLogin;
    // Held by the call: a failing call may end the operation that holds it.
    const auto key = _sign.GetKey();
    CardKeyUse use{*_card, *key, *_login};
    CK_RV result = CKR_MECHANISM_INVALID;
    switch (_sign.GetMechanism()) {
    case CKM_RSA_PKCS:
        result = CardMechanisms::SignRSA(use, data, dataLength, signature, signatureLength, _sign.Result());
        break;
    case CKM_ECDSA: {
        if (dataLength == 0)
            return End(_sign, CKR_DATA_LEN_RANGE);
        if (key->GetKeySize() == 0)
            return End(_sign, CKR_FUNCTION_FAILED);
        const bytes hash = FitHash(data, dataLength, (key->GetKeySize() + 7) / 8);
        result = CardMechanisms::SignEC(use, hash.data(), hash.size(), signature, signatureLength, _sign.Result());
        break;
    }
    default:
        break;
    }
    result = Finish(_sign, signature, result);
    AfterCardKeyUse(use, contextLogin);
    return result;
}

CK_RV Pkcs11Session::SignUpdate(CK_BYTE_PTR part, CK_ULONG partLength)
{
    const CK_RV token = CheckToken();
    if (token != CKR_OK)
        return End(_sign, token);
    if (part == nullptr)
        return End(_sign, CKR_ARGUMENTS_BAD);
    if (!_sign.IsActive())
        return End(_sign, CKR_OPERATION_NOT_INITIALIZED);
    if (!_login->IsPinCached())
        return End(_sign, CKR_USER_NOT_LOGGED_IN);
    if (partLength == 0)
        return End(_sign, CKR_ARGUMENTS_BAD);
    _sign.Append(part, partLength);
    return CKR_OK;
}

CK_RV Pkcs11Session::SignFinal(CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength)
{
    const CK_RV token = CheckToken();
    if (token != CKR_OK)
        return End(_sign, token);
    if (signatureLength == nullptr)
        return End(_sign, CKR_ARGUMENTS_BAD);
    if (_sign.GetState() == KeyOperation::State::None)
        return End(_sign, CKR_OPERATION_NOT_INITIALIZED);
    if (_sign.GetState() == KeyOperation::State::Initialised)
        return End(_sign, CKR_OPERATION_ACTIVE);
    // The parts together are the data, signed as C_Sign signs it.
    const bytes gathered = _sign.Data();
    return SignData(gathered.data(), gathered.size(), signature, signatureLength);
}

CK_RV Pkcs11Session::DecryptInit(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    return StartKeyOperation(_decrypt, mechanism, key,
                             {CKA_DECRYPT, CKR_KEY_TYPE_INCONSISTENT, CKR_KEY_HANDLE_INVALID, true, true});
}

CK_RV Pkcs11Session::Decrypt(CK_BYTE_PTR encrypted, CK_ULONG encryptedLength, CK_BYTE_PTR data,
                             CK_ULONG_PTR dataLength)
{
    const CK_RV token = CheckToken();
    if (token != CKR_OK)
        return End(_decrypt, token);
    if (!_decrypt.IsActive())
        return End(_decrypt, CKR_OPERATION_NOT_INITIALIZED);
    if (encrypted == nullptr || dataLength == nullptr)
        return End(_decrypt, CKR_ARGUMENTS_BAD);
    if (encryptedLength == 0)
        return End(_decrypt, CKR_ENCRYPTED_DATA_INVALID);
    if ((!_login->IsPinCached() && _decrypt.Result().empty()) || _decrypt.contextLoginFailed)
        return End(_decrypt, CKR_USER_NOT_LOGGED_IN);
    if (_decrypt.GetMechanism() != CKM_RSA_PKCS)
        return End(_decrypt, CKR_MECHANISM_INVALID);

    const bool contextLogin = _decrypt.contextLogin;
    const auto key = _decrypt.GetKey();
    CardKeyUse use{*_card, *key, *_login};
    const CK_RV result = Finish(
        _decrypt, data,
        CardMechanisms::DecryptRSA(use, encrypted, encryptedLength, data, dataLength, _decrypt.Result()));
    AfterCardKeyUse(use, contextLogin);
    return result;
}

CK_RV Pkcs11Session::DecryptUpdate(CK_BYTE_PTR encryptedPart, CK_ULONG encryptedPartLength, CK_BYTE_PTR,
                                   CK_ULONG_PTR partLength)
{
    const CK_RV token = CheckToken();
    if (token != CKR_OK)
        return End(_decrypt, token);
    if (!_decrypt.IsActive())
        return End(_decrypt, CKR_OPERATION_NOT_INITIALIZED);
    if (encryptedPart == nullptr || partLength == nullptr)
        return End(_decrypt, CKR_ARGUMENTS_BAD);
    if (encryptedPartLength == 0)
        return End(_decrypt, CKR_ENCRYPTED_DATA_INVALID);
    if (!_login->IsPinCached() && _decrypt.Result().empty())
        return End(_decrypt, CKR_USER_NOT_LOGGED_IN);
    // CKM_RSA_PKCS decrypts in one part only.
    return End(_decrypt, CKR_MECHANISM_INVALID);
}

CK_RV Pkcs11Session::DecryptFinal(CK_BYTE_PTR, CK_ULONG_PTR)
{
    const CK_RV token = CheckToken();
    if (token != CKR_OK)
        return End(_decrypt, token);
    if (!_decrypt.IsActive())
        return End(_decrypt, CKR_OPERATION_NOT_INITIALIZED);
    return End(_decrypt, CKR_OPERATION_ACTIVE);
}

CK_RV Pkcs11Session::DeriveKey(CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE baseKey, CK_ATTRIBUTE_PTR entries,
                               CK_ULONG entryCount, CK_OBJECT_HANDLE_PTR newKey)
{
    const CK_RV token = CheckToken();
    if (token != CKR_OK)
        return token;
    if (mechanism == nullptr || newKey == nullptr || !CallerBuffer::IsGivenTemplate(entries, entryCount))
        return CKR_ARGUMENTS_BAD;
    const auto base = ObjectOf(baseKey);
    if (!base)
        return CKR_OBJECT_HANDLE_INVALID;
    // Only an EC key that may derive; an empty value reads as the default.
    CK_BBOOL derive = CK_FALSE;
    CK_KEY_TYPE baseType = CKK_RSA;
    if (!base->Read(CKA_DERIVE, &derive, sizeof(derive)) || derive == CK_FALSE ||
        !base->Read(CKA_KEY_TYPE, &baseType, sizeof(baseType)) || baseType != CKK_EC)
        return CKR_KEY_TYPE_INCONSISTENT;

    const CK_OBJECT_HANDLE handle = static_cast<CK_OBJECT_HANDLE>(_objects.size() + 1);
    const auto derived = Pkcs11Object::MakeFromTemplate(handle, entries, entryCount, false);
    DerivedKeyTemplate wanted;
    const CK_RV read = wanted.Read(*derived);
    if (read != CKR_OK)
        return read;
    // Always a session object, holding a generic secret: the one kind of key
    // the module makes.
    if (wanted.token != CK_FALSE)
        return CKR_KEY_TYPE_INCONSISTENT;
    if (wanted.objectClass != CKO_SECRET_KEY || wanted.keyType != CKK_GENERIC_SECRET)
        return CKR_TEMPLATE_INCONSISTENT;

    CardKeyUse use{*_card, *base, *_login};
    bytes output;
    const CK_RV result = CardMechanisms::DeriveECDHKey(use, *mechanism, output);
    AfterCardKeyUse(use, true);
    if (result != CKR_OK)
        return result;
    if (output.empty())
        return CKR_FUNCTION_FAILED;

    // A shorter key is the secret's last bytes, as other tokens cut it.
    if (wanted.valueLength > output.size())
        return CKR_TEMPLATE_INCONSISTENT;
    CK_ULONG valueLength = wanted.valueLength != 0 ? wanted.valueLength : output.size();
    CK_BBOOL sensitive = wanted.sensitive;
    CK_BBOOL extractable = wanted.extractable;
    // A key marked sensitive or unextractable keeps its value to itself; no
    // operation of the module uses it, so the value is never stored at all.
    const bool withheld = sensitive != CK_FALSE || extractable != CK_TRUE;
    // Cut in place, not copied whole and then shortened: no buffer keeps the
    // dropped bytes in its spare room.
    bytes keyValue;
    if (!withheld)
        keyValue.assign(output.end() - static_cast<std::ptrdiff_t>(valueLength), output.end());
    CK_BBOOL neverExtractable = extractable != CK_TRUE ? CK_TRUE : CK_FALSE;
    // What the key is, also where the template leaves it to the defaults.
    CK_OBJECT_CLASS objectClass = CKO_SECRET_KEY;
    CK_KEY_TYPE keyType = CKK_GENERIC_SECRET;
    CK_BBOOL onToken = CK_FALSE;
    CK_ATTRIBUTE set[] = {
        {CKA_CLASS, &objectClass, sizeof(objectClass)},
        {CKA_KEY_TYPE, &keyType, sizeof(keyType)},
        {CKA_TOKEN, &onToken, sizeof(onToken)},
        {CKA_SENSITIVE, &sensitive, sizeof(sensitive)},
        {CKA_ALWAYS_SENSITIVE, &sensitive, sizeof(sensitive)},
        {CKA_EXTRACTABLE, &extractable, sizeof(extractable)},
        {CKA_NEVER_EXTRACTABLE, &neverExtractable, sizeof(neverExtractable)},
        // Empty for a withheld value: the entry keeps its place in the table.
        {CKA_VALUE, keyValue.data(), keyValue.size()},
        {CKA_VALUE_LEN, &valueLength, sizeof(valueLength)},
    };
    derived->SetAttributeValue(set, sizeof(set) / sizeof(set[0]));
    if (withheld)
        derived->SetSensitive(CKA_VALUE);
    derived->SetReadOnly();
    _objects.push_back(derived);
    *newKey = handle;
    return CKR_OK;
}

} // namespace Dov::Ziruvorozo::Pkcs11
