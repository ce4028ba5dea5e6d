/*
 * Builds the attribute tables behind session objects, with factories for card certificates, EC and
 * RSA keys, and for copies of a caller's template. Each object is a flat vector of Attribute
 * entries appended in a fixed order; lookups take the first entry of a type, so a later duplicate
 * is hidden. IsMatch, Read, ValueOf and GetAttributeValue all treat a sensitive entry as
 * unreadable, and SetAttributeValue is refused once the object is read-only. The key factories
 * fill _allowedMechanisms before AddKeyHead, because AddAllowedMechanisms copies that list into
 * CKA_ALLOWED_MECHANISMS at that moment. A certificate's public key is taken from the card layer
 * or parsed once on demand and kept.
 */
#include "pkcs11/Pkcs11Object.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

namespace Dov::Ziruvorozo::Pkcs11 {

namespace {

using Terminal::bytes;

// The DER OBJECT IDENTIFIERs of the two curves the cards use.
const bytes Prime256v1Oid = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const bytes Secp384r1Oid = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};

// The certificate category "token user".
constexpr CK_ULONG CategoryTokenUser = 1;

// The named-curve parameters of an EC key: OpenSSL's encoding of the
// curve's identifier when it has one, else the curve of that key size.
bytes CurveParameters(int curveNid, CK_ULONG keySize)
{
    // A curveNid of 0 skips OpenSSL and goes straight to the size fallback.
    if (curveNid != 0) {
        if (const ASN1_OBJECT* object = OBJ_nid2obj(curveNid)) {
            // With a null output pointer, i2d_ASN1_OBJECT only returns the length it needs, which
            // sizes the buffer.
            const int length = i2d_ASN1_OBJECT(object, nullptr);
            if (length > 0) {
                bytes encoded(static_cast<std::size_t>(length));
                unsigned char* out = encoded.data();
                // i2d advances the pointer it is given, so a copy of the start is passed. A write
                // of any other length falls through to the size fallback.
                if (i2d_ASN1_OBJECT(object, &out) == length)
                    return encoded;
            }
        }
    }
    // Only a key size of exactly 256 picks the first constant; every other size, 0 included, picks
    // the second.
    return keySize == 256 ? Prime256v1Oid : Secp384r1Oid;
}

// CK_DATE from the first eight characters of a date text; zero bytes where
// the text is shorter.
bytes DateOf(const std::string& text)
{
    // CK_DATE is eight characters. A ten-character text keeps its first eight, and a
    // five-character text leaves the last three bytes zero.
    bytes date(sizeof(CK_DATE), 0);
    std::copy_n(text.begin(), std::min(text.size(), date.size()), date.begin());
    return date;
}

// The CKA_ID bytes come from the id text read with the hex encoding. A certificate and its keys
// made with the same id therefore carry equal CKA_ID values.
bytes KeyId(const std::string& id)
{
    return Terminal::ToByteVector(id, Terminal::Encoding::Hex);
}

} // namespace

// The bare object keeps the field defaults: not public, writable, key type 0, no id and no
// mechanisms.
Pkcs11Object::Pkcs11Object(CK_OBJECT_HANDLE handle) : _handle(handle) {}

// Card keys take visibility, re-authentication and size from the certificate's facts and are
// always read-only.
Pkcs11Object::Pkcs11Object(CK_OBJECT_HANDLE handle, const std::string& id, const KeyFacts& facts,
                           CK_KEY_TYPE keyType)
    : _public(facts.isPublic), _handle(handle), _id(id), _alwaysAuthenticate(facts.alwaysAuthenticate),
      _keySize(facts.keySize), _keyType(keyType), _readOnly(true)
{
}

Pkcs11Object::~Pkcs11Object() = default;

std::shared_ptr<Pkcs11Object> Pkcs11Object::MakeCertificate(CK_OBJECT_HANDLE handle, const std::string& label,
                                                            const std::string& id, Terminal::Certificate certificate,
                                                            CK_ULONG keySize)
{
    // The constructors are private, so the object is made with new rather than std::make_shared.
    std::shared_ptr<Pkcs11Object> object(new Pkcs11Object(handle));
    Pkcs11Object& o = *object;
    o._id = id;
    o._readOnly = true;
    o._keySize = keySize;
    // Certificates count as public, so a search made without a login still finds them.
    o._public = true;
    // Entries are appended in this order and never sorted, so GetAttributeValue and searches see
    // this layout.
    o.AddUlong(CKA_CLASS, CKO_CERTIFICATE);
    o.AddBool(CKA_TOKEN, true);
    o.AddBool(CKA_PRIVATE, false);
    o.AddBool(CKA_MODIFIABLE, false);
    o.AddText(CKA_LABEL, label);
    o.AddUlong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    o.AddBool(CKA_TRUSTED, true);
    o.AddUlong(CKA_CERTIFICATE_CATEGORY, CategoryTokenUser);
    o.Add(CKA_CHECK_VALUE, certificate.GetFingerprint());
    o.Add(CKA_START_DATE, DateOf(certificate.GetValidFrom()));
    o.Add(CKA_END_DATE, DateOf(certificate.GetValidTo()));
    o.Add(CKA_SUBJECT, certificate.GetSubjectDer());
    o.Add(CKA_ID, KeyId(id));
    o.Add(CKA_ISSUER, certificate.GetIssuerDer());
    o.Add(CKA_SERIAL_NUMBER, certificate.GetSerialNumberDer());
    o.Add(CKA_VALUE, certificate.GetDer());
    o.AddEmpty(CKA_URL);
    o.AddEmpty(CKA_HASH_OF_SUBJECT_PUBLIC_KEY);
    o.AddEmpty(CKA_HASH_OF_ISSUER_PUBLIC_KEY);
    o.AddUlong(CKA_JAVA_MIDP_SECURITY_DOMAIN, 0);
    // The key of a certificate the card layer parsed: no second parse.
    o._certificateKey = certificate.GetKeyType() == Terminal::Certificate::KeyTypeEc ? certificate.GetEcKey()
                                                                                     : certificate.GetRsaKey();
    return object;
}

std::shared_ptr<Pkcs11Object> Pkcs11Object::MakeEcKey(CK_OBJECT_HANDLE handle, const std::string& label,
                                                      const std::string& id, const bytes& point,
                                                      const KeyFacts& facts, int curveNid)
{
    std::shared_ptr<Pkcs11Object> object(new Pkcs11Object(handle, id, facts, CKK_EC));
    Pkcs11Object& o = *object;
    // Mechanisms are pushed before AddKeyHead, which snapshots the list; anything pushed after it
    // would be missing from CKA_ALLOWED_MECHANISMS.
    if (facts.sign)
        o._allowedMechanisms.push_back(CKM_ECDSA);
    // Only a private EC key may derive. A public key gets neither the mechanism nor CKA_DERIVE.
    if (!facts.isPublic && facts.encryptOrDerive)
        o._allowedMechanisms.push_back(CKM_ECDH1_DERIVE);

    const bytes parameters = CurveParameters(curveNid, facts.keySize);
    if (facts.isPublic) {
        o.AddKeyHead(CKO_PUBLIC_KEY, false, label, CKK_EC, false);
        o.AddPublicKeyFlags(false, facts.sign);
        o.Add(CKA_EC_PARAMS, parameters);
        o.Add(CKA_EC_POINT, point);
    } else {
        o.AddKeyHead(CKO_PRIVATE_KEY, true, label, CKK_EC, facts.encryptOrDerive);
        o.AddPrivateKeyFlags(false, facts.sign);
        o.AddBool(CKA_ALWAYS_AUTHENTICATE, facts.alwaysAuthenticate);
        o.Add(CKA_EC_PARAMS, parameters);
        // The private scalar exists only as a sensitive, empty entry, so reads answer
        // CKR_ATTRIBUTE_SENSITIVE rather than CKR_ATTRIBUTE_TYPE_INVALID.
        o.AddSensitive(CKA_VALUE);
    }
    return object;
}

std::shared_ptr<Pkcs11Object> Pkcs11Object::MakeRsaKey(CK_OBJECT_HANDLE handle, const std::string& label,
                                                       const std::string& id, const bytes& publicKeyBytes,
                                                       const KeyFacts& facts, const bytes& modulus,
                                                       const bytes& exponent)
{
    std::shared_ptr<Pkcs11Object> object(new Pkcs11Object(handle, id, facts, CKK_RSA));
    Pkcs11Object& o = *object;
    // Public and private RSA keys both allow CKM_RSA_PKCS.
    o._allowedMechanisms.push_back(CKM_RSA_PKCS);
    if (!facts.isPublic) {
        // Listed for the card's RSA keys, though C_Sign and C_Decrypt accept
        // CKM_RSA_PKCS alone.
        for (const CK_MECHANISM_TYPE digest : {CKM_MD5, CKM_SHA_1, CKM_SHA256, CKM_SHA384, CKM_SHA512})
            o._allowedMechanisms.push_back(digest);
    }

    if (facts.isPublic) {
        o.AddKeyHead(CKO_PUBLIC_KEY, false, label, CKK_RSA, false);
        o.AddPublicKeyFlags(facts.encryptOrDerive, facts.sign);
        o.Add(CKA_VALUE, publicKeyBytes);
        o.Add(CKA_MODULUS, modulus);
        // The bit count is eight times the modulus bytes as given; a 256-byte modulus gives 2048.
        o.AddUlong(CKA_MODULUS_BITS, 8 * modulus.size());
        o.Add(CKA_PUBLIC_EXPONENT, exponent);
    } else {
        // RSA keys never derive, whatever encryptOrDerive says; that flag goes to CKA_DECRYPT
        // instead.
        o.AddKeyHead(CKO_PRIVATE_KEY, true, label, CKK_RSA, false);
        o.AddPrivateKeyFlags(facts.encryptOrDerive, facts.sign);
        o.AddBool(CKA_ALWAYS_AUTHENTICATE, facts.alwaysAuthenticate);
        o.Add(CKA_MODULUS, modulus);
        o.Add(CKA_PUBLIC_EXPONENT, exponent);
        // Each private RSA component is present but sensitive, so a query for it fails as
        // sensitive, not as unknown.
        for (const CK_ATTRIBUTE_TYPE part : {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1,
                                             CKA_EXPONENT_2, CKA_COEFFICIENT})
            o.AddSensitive(part);
    }
    return object;
}

std::shared_ptr<Pkcs11Object> Pkcs11Object::MakeFromTemplate(CK_OBJECT_HANDLE handle, const CK_ATTRIBUTE* entries,
                                                             CK_ULONG entryCount, bool readOnly)
{
    std::shared_ptr<Pkcs11Object> object(new Pkcs11Object(handle));
    Pkcs11Object& o = *object;
    o._readOnly = readOnly;
    // Entries are copied in template order with no check for repeats; a repeated type keeps both
    // copies, and lookups see the first.
    if (entries != nullptr) {
        for (CK_ULONG i = 0; i < entryCount; ++i) {
            const CK_ATTRIBUTE& entry = entries[i];
            const auto* first = static_cast<const std::uint8_t*>(entry.pValue);
            // A null pValue stores an empty value whatever ulValueLen says.
            o.Add(entry.type, first == nullptr ? bytes() : bytes(first, first + entry.ulValueLen));
        }
    }
    CK_KEY_TYPE keyType = 0;
    // Read succeeds only when the stored value fits a CK_KEY_TYPE. A shorter value fills just the
    // start of the zeroed keyType.
    if (o.Read(CKA_KEY_TYPE, &keyType, sizeof(keyType)))
        o._keyType = keyType;
    // A key the template marks private stays out of searches made without a login.
    CK_BBOOL isPrivate = CK_FALSE;
    // A missing or unreadable CKA_PRIVATE leaves the object public. A one-byte CKA_PRIVATE of 0x01
    // is read into isPrivate and makes it private.
    o._public = !(o.Read(CKA_PRIVATE, &isPrivate, sizeof(isPrivate)) && isPrivate != CK_FALSE);
    return object;
}

bool Pkcs11Object::AllowsMechanism(CK_MECHANISM_TYPE type) const
{
    return std::find(_allowedMechanisms.begin(), _allowedMechanisms.end(), type) != _allowedMechanisms.end();
}

// A linear search that returns the first entry of the type; later entries of the same type are
// never reached.
const Pkcs11Object::Attribute* Pkcs11Object::Find(CK_ATTRIBUTE_TYPE type) const
{
    const auto found = std::find_if(_attributes.begin(), _attributes.end(),
                                    [type](const Attribute& attribute) { return attribute.type == type; });
    return found == _attributes.end() ? nullptr : &*found;
}

Pkcs11Object::Attribute* Pkcs11Object::Find(CK_ATTRIBUTE_TYPE type)
{
    // The mutable overload reuses the const search and casts the constness away, so both overloads
    // find the same entry.
    return const_cast<Attribute*>(static_cast<const Pkcs11Object&>(*this).Find(type));
}

bool Pkcs11Object::IsMatch(const CK_ATTRIBUTE& attribute) const
{
    const Attribute* entry = Find(attribute.type);
    // The lengths must be equal, so a CK_ULONG attribute never matches a one-byte query.
    if (entry == nullptr || entry->sensitive || entry->data.size() != attribute.ulValueLen)
        return false;
    // An empty stored value matches a zero-length query whatever its pointer.
    if (entry->data.empty())
        return true;
    // A null pValue with a nonzero length never matches.
    return attribute.pValue != nullptr && std::memcmp(entry->data.data(), attribute.pValue, entry->data.size()) == 0;
}

bool Pkcs11Object::IsTrue(CK_ATTRIBUTE_TYPE type) const
{
    const CK_BBOOL yes = CK_TRUE;
    // The stored value must be exactly the one byte CK_TRUE; any other nonzero byte, or a longer
    // value, counts as false.
    return IsMatch(CK_ATTRIBUTE{type, const_cast<CK_BBOOL*>(&yes), sizeof(yes)});
}

bool Pkcs11Object::Read(CK_ATTRIBUTE_TYPE type, void* room, std::size_t size) const
{
    const Attribute* entry = Find(type);
    // On failure `room` is left untouched. On success only data.size() bytes are written, and an
    // empty value writes nothing but still returns true.
    if (entry == nullptr || entry->sensitive || entry->data.size() > size)
        return false;
    if (!entry->data.empty())
        std::memcpy(room, entry->data.data(), entry->data.size());
    return true;
}

const bytes* Pkcs11Object::ValueOf(CK_ATTRIBUTE_TYPE type) const
{
    const Attribute* entry = Find(type);
    // The pointer is into the attribute vector, so an Add that grows the vector can invalidate it.
    return entry == nullptr || entry->sensitive ? nullptr : &entry->data;
}

CK_RV Pkcs11Object::GetAttributeValue(CK_ATTRIBUTE_PTR entries, CK_ULONG entryCount) const
{
    CK_RV result = CKR_OK;
    // Marks the entry CK_UNAVAILABLE_INFORMATION and keeps only the first failure. With a template
    // of an unknown type then a sensitive one, both entries are marked and the result is
    // CKR_ATTRIBUTE_TYPE_INVALID.
    const auto fail = [&result](CK_ATTRIBUTE& entry, CK_RV failure) {
        entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        if (result == CKR_OK)
            result = failure;
    };
    for (CK_ULONG i = 0; i < entryCount; ++i) {
        CK_ATTRIBUTE& entry = entries[i];
        const Attribute* found = Find(entry.type);
        if (found == nullptr) {
            fail(entry, CKR_ATTRIBUTE_TYPE_INVALID);
        } else if (found->sensitive) {
            fail(entry, CKR_ATTRIBUTE_SENSITIVE);
        } else if (entry.pValue == nullptr) {
            entry.ulValueLen = found->data.size();
        } else if (entry.ulValueLen < found->data.size()) {
            fail(entry, CKR_BUFFER_TOO_SMALL);
        } else {
            if (!found->data.empty())
                std::memcpy(entry.pValue, found->data.data(), found->data.size());
            entry.ulValueLen = found->data.size();
        }
    }
    return result;
}

CK_RV Pkcs11Object::SetAttributeValue(const CK_ATTRIBUTE* entries, CK_ULONG entryCount)
{
    // The null test comes before the read-only test, so a null template on a read-only object
    // reports CKR_ARGUMENTS_BAD.
    if (entries == nullptr)
        return CKR_ARGUMENTS_BAD;
    if (_readOnly)
        return CKR_ATTRIBUTE_READ_ONLY;
    for (CK_ULONG i = 0; i < entryCount; ++i) {
        const CK_ATTRIBUTE& entry = entries[i];
        const auto* first = static_cast<const std::uint8_t*>(entry.pValue);
        bytes copy = first == nullptr ? bytes() : bytes(first, first + entry.ulValueLen);
        // A type already held is overwritten in place and stops being sensitive. A type given
        // twice in one template is appended once and then overwritten, so its last value wins.
        if (Attribute* found = Find(entry.type)) {
            found->data = std::move(copy);
            found->sensitive = false;
        } else {
            Add(entry.type, std::move(copy));
        }
    }
    return CKR_OK;
}

void Pkcs11Object::SetSensitive(CK_ATTRIBUTE_TYPE type)
{
    // A missing type is added as a new sensitive entry, so the result is the same either way.
    if (Attribute* found = Find(type)) {
        // Released, not emptied: an emptied buffer keeps the value in its
        // spare room until the object goes, and the wiping allocator
        // overwrites it only on release.
        Terminal::bytes().swap(found->data);
        found->sensitive = true;
    } else {
        AddSensitive(type);
    }
}

std::shared_ptr<EVP_PKEY> Pkcs11Object::CertificateKey()
{
    // A kept key is returned as is, whether it came from MakeCertificate or an earlier parse.
    if (_certificateKey)
        return _certificateKey;
    const bytes* der = ValueOf(CKA_VALUE);
    // A missing or sensitive CKA_VALUE gives null; a failed parse is not remembered, so the next
    // call parses again.
    if (der == nullptr)
        return nullptr;
    const unsigned char* in = der->data();
    // d2i_X509 moves `in` past what it reads, so a local copy of the start is used. The unique_ptr
    // frees the certificate on every return path.
    std::unique_ptr<X509, decltype(&X509_free)> certificate(d2i_X509(nullptr, &in, static_cast<long>(der->size())),
                                                           X509_free);
    if (!certificate)
        return nullptr;
    // X509_get_pubkey returns a new reference that the caller owns, hence the EVP_PKEY_free
    // deleter below.
    EVP_PKEY* key = X509_get_pubkey(certificate.get());
    if (key == nullptr)
        return nullptr;
    _certificateKey.reset(key, EVP_PKEY_free);
    return _certificateKey;
}

void Pkcs11Object::Add(CK_ATTRIBUTE_TYPE type, bytes data)
{
    // Always appends and never replaces, so calling it with a type already present creates a
    // hidden duplicate.
    _attributes.push_back(Attribute{type, std::move(data), false});
}

void Pkcs11Object::AddBool(CK_ATTRIBUTE_TYPE type, bool flag)
{
    Add(type, bytes{static_cast<std::uint8_t>(flag ? CK_TRUE : CK_FALSE)});
}

void Pkcs11Object::AddUlong(CK_ATTRIBUTE_TYPE type, CK_ULONG number)
{
    // Native byte order, as a host reads a CK_ULONG.
    const auto* first = reinterpret_cast<const std::uint8_t*>(&number);
    Add(type, bytes(first, first + sizeof(number)));
}

// No terminator is stored; the label "Card" becomes four bytes.
void Pkcs11Object::AddText(CK_ATTRIBUTE_TYPE type, const std::string& text)
{
    Add(type, bytes(text.begin(), text.end()));
}

void Pkcs11Object::AddEmpty(CK_ATTRIBUTE_TYPE type)
{
    Add(type, bytes());
}

void Pkcs11Object::AddSensitive(CK_ATTRIBUTE_TYPE type)
{
    _attributes.push_back(Attribute{type, bytes(), true});
}

void Pkcs11Object::AddAllowedMechanisms()
{
    // The mechanism list is stored as its raw native-order CK_MECHANISM_TYPE values. An empty list
    // gives an empty value.
    const auto* first = reinterpret_cast<const std::uint8_t*>(_allowedMechanisms.data());
    Add(CKA_ALLOWED_MECHANISMS, bytes(first, first + _allowedMechanisms.size() * sizeof(CK_MECHANISM_TYPE)));
}

void Pkcs11Object::AddKeyHead(CK_OBJECT_CLASS objectClass, bool isPrivate, const std::string& label,
                              CK_KEY_TYPE keyType, bool derive)
{
    AddUlong(CKA_CLASS, objectClass);
    AddBool(CKA_TOKEN, true);
    AddBool(CKA_PRIVATE, isPrivate);
    AddBool(CKA_MODIFIABLE, false);
    AddText(CKA_LABEL, label);
    AddUlong(CKA_KEY_TYPE, keyType);
    // The key's CKA_ID comes from the same conversion as the certificate's, so the two pair up by
    // CKA_ID.
    Add(CKA_ID, KeyId(_id));
    // Dates and subject are stored empty rather than left out, so queries for them get a zero
    // length instead of CKR_ATTRIBUTE_TYPE_INVALID.
    AddEmpty(CKA_START_DATE);
    AddEmpty(CKA_END_DATE);
    AddBool(CKA_DERIVE, derive);
    AddBool(CKA_LOCAL, false);
    AddAllowedMechanisms();
    AddEmpty(CKA_SUBJECT);
}

void Pkcs11Object::AddPublicKeyFlags(bool encrypt, bool verify)
{
    AddBool(CKA_ENCRYPT, encrypt);
    AddBool(CKA_VERIFY, verify);
    AddBool(CKA_VERIFY_RECOVER, false);
    AddBool(CKA_WRAP, false);
    AddBool(CKA_TRUSTED, true);
}

void Pkcs11Object::AddPrivateKeyFlags(bool decrypt, bool sign)
{
    // These flags describe the card key. The secret parts themselves are held as sensitive entries
    // by the caller.
    AddBool(CKA_SENSITIVE, true);
    AddBool(CKA_DECRYPT, decrypt);
    AddBool(CKA_SIGN, sign);
    AddBool(CKA_SIGN_RECOVER, false);
    AddBool(CKA_UNWRAP, false);
    AddBool(CKA_EXTRACTABLE, false);
    AddBool(CKA_ALWAYS_SENSITIVE, true);
    AddBool(CKA_NEVER_EXTRACTABLE, true);
    AddBool(CKA_WRAP_WITH_TRUSTED, false);
    AddEmpty(CKA_UNWRAP_TEMPLATE);
}

} // namespace Dov::Ziruvorozo::Pkcs11
