/*
 * Parses a DER certificate with OpenSSL 3 and keeps what the card layer reads from it. The
 * constructor calls ExtractCertificateInfo, which first parses the DER (ExtractX509Certificate)
 * and then fills the public-key fields (ExtractKeyInfo). After that it fills the names, version,
 * key size, SHA-1 fingerprint and hexadecimal serial. The parsed X509 and the RSA or EC key are
 * held in shared pointers that free them through OpenSSL. The usage checks and the DER getters
 * read the parsed certificate each time they are called.
 */
#include "Terminal/Card/Certificate.h"

#include "Terminal/Foundation/TerminalException.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <memory>

namespace Dov::Ziruvorozo::Terminal {

namespace {

// Smart-card logon in the extended key usage blocks IsAllowSignature and grants encipherment and
// agreement even without their key-usage bits.
constexpr int SmartCardLogonNid = NID_ms_smartcard_login; // 1.3.6.1.4.1.311.20.2.2
constexpr int ClientAuthNid = NID_client_auth;            // 1.3.6.1.5.5.7.3.2

// Reads the oldest queued OpenSSL error into a 256-byte buffer, which is why callers clear the
// queue before their OpenSSL calls.
std::string OpenSslError()
{
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof(text));
    return text;
}

// Big-endian magnitude with no leading zero bytes; a zero value has no bytes, so the result is
// empty and BN_bn2bin is skipped.
bytes BigNumBytes(const BIGNUM* number)
{
    bytes out(static_cast<std::size_t>(BN_num_bytes(number)));
    if (!out.empty())
        BN_bn2bin(number, out.data());
    return out;
}

struct BnFree {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// The provider call allocates the BIGNUM itself when `raw` is null; it is wrapped at once so it is
// freed on every path.
bytes KeyParameter(EVP_PKEY* key, const char* name)
{
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1)
        throw TerminalException(ErrorCode::InternalError, "Error getting public key from certificate. Error: " + OpenSslError());
    BnPtr number(raw);
    return BigNumBytes(number.get());
}

// The null buffer makes OpenSSL allocate the text, which is copied and then freed; a failure gives
// an empty string rather than an exception.
std::string OneLine(const X509_NAME* name)
{
    char* text = X509_NAME_oneline(name, nullptr, 0);
    if (text == nullptr)
        return std::string();
    std::string result(text);
    OPENSSL_free(text);
    return result;
}

// The i2d function allocates `buffer` because it starts null; a negative length means encoding
// failed, and the copy is taken before the buffer is freed.
template <typename T, typename Encode>
bytes ToDer(const T* object, Encode encode, const char* failure)
{
    unsigned char* buffer = nullptr;
    const int length = encode(object, &buffer);
    if (length < 0)
        throw TerminalException(ErrorCode::InvalidOperation, failure);
    bytes out(buffer, buffer + length);
    OPENSSL_free(buffer);
    return out;
}

// The group of an EC public key, or null; OpenSSL 3 keeps it behind the
// provider interface, so it is rebuilt from the curve name.
struct GroupFree {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
using GroupPtr = std::unique_ptr<EC_GROUP, GroupFree>;

// Provider keys expose only the group name, so both the short-name table (prime256v1) and the NIST
// table (P-256) are tried; 0 means the key has no group or the name is unknown.
int CurveNid(EVP_PKEY* key)
{
    char name[80] = {};
    size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof(name), &length) != 1)
        return 0;
    int nid = OBJ_sn2nid(name);
    if (nid == NID_undef)
        nid = EC_curve_nist2nid(name);
    return nid == NID_undef ? 0 : nid;
}

} // namespace

Certificate::Certificate(bytes der) : Der(std::move(der))
{
    ExtractCertificateInfo();
}

// BIO_write takes an int, so a longer buffer is clamped to INT_MAX.
void Certificate::ExtractX509Certificate()
{
    ERR_clear_error();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    const int size = Der.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(Der.size());
    if (!bio || BIO_write(bio.get(), Der.data(), size) <= 0)
        throw TerminalException(ErrorCode::InvalidArgument,
            "Exception while writing data to openssl buffer. Error:" + OpenSslError());
    X509* certificate = d2i_X509_bio(bio.get(), nullptr);
    if (certificate == nullptr)
        throw TerminalException(
            ErrorCode::InvalidArgument, "Unable to load certificate into BIO buffer. Error: " + OpenSslError());
    X509Certificate.reset(certificate, &X509_free);
}

// An already parsed certificate is not parsed again, and an empty Der is refilled from it; both
// Der and X509Certificate are therefore set before the fields are read.
void Certificate::ExtractCertificateInfo()
{
    if (!X509Certificate)
        ExtractX509Certificate();
    if (Der.empty())
        Der = ToDer(X509Certificate.get(), i2d_X509, "Unable to convert certificate to DER format.");

    ExtractKeyInfo();

    SubjectName = OneLine(X509_get_subject_name(X509Certificate.get()));
    IssuerName = OneLine(X509_get_issuer_name(X509Certificate.get()));
    // This method fills no validity dates: both stay empty.
    ValidFrom.clear();
    ValidTo.clear();
    // X509_get_version counts from zero, so a v3 certificate (field value 2) gives 3.
    VersionNumber = static_cast<std::int32_t>(X509_get_version(X509Certificate.get())) + 1;

    // Key size comes from byte lengths: a 256-byte modulus gives 2048 bits, and a P-256 prime of
    // 32 bytes gives 256. Key types other than RSA and EC leave KeyBits unchanged.
    if (KeyType == KeyTypeRsa)
        KeyBits = static_cast<std::int32_t>(8 * Modulus.size());
    else if (KeyType == KeyTypeEc)
        KeyBits = static_cast<std::int32_t>(8 * CurvePrime.size());

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // Anything other than a 20-byte SHA-1 digest is treated as a failure.
    if (X509_digest(X509Certificate.get(), EVP_sha1(), digest, &digestLength) != 1 || digestLength != 20)
        throw TerminalException(ErrorCode::InvalidOperation, "Failed to calculate fingerprint");
    Fingerprint.assign(digest, digest + digestLength);

    BnPtr serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(X509Certificate.get()), nullptr));
    // The serial's magnitude becomes hexadecimal text; serial 0 has no bytes and so gives empty
    // text.
    SerialNumberText = serial ? ToString(BigNumBytes(serial.get()), Encoding::Hex) : std::string();
}

void Certificate::ExtractKeyInfo()
{
    ERR_clear_error();
    EVP_PKEY* raw = X509_get_pubkey(X509Certificate.get());
    if (raw == nullptr)
        throw TerminalException(
            ErrorCode::InternalError, "Error getting public key from certificate. Error: " + OpenSslError());
    // Shared ownership lets RsaKey or EcKey keep the key; for any other key type it is freed when
    // this method returns.
    std::shared_ptr<EVP_PKEY> key(raw, &EVP_PKEY_free);

    switch (EVP_PKEY_get_base_id(key.get())) {
    case EVP_PKEY_RSA:
        KeyType = KeyTypeRsa;
        RsaKey = key;
        Modulus = KeyParameter(key.get(), OSSL_PKEY_PARAM_RSA_N);
        Exponent = KeyParameter(key.get(), OSSL_PKEY_PARAM_RSA_E);
        break;
    case EVP_PKEY_EC: {
        KeyType = KeyTypeEc;
        EcKey = key;
        // X is the n/2 bytes after the point's first (format) byte, Y the rest.
        const bytes point = GetPublicKeyData();
        if (!point.empty()) {
            // For a 65-byte point, size / 2 is 32, so X takes bytes 1 to 32 and Y takes bytes 33
            // to 64.
            const auto xEnd = point.begin() + 1 + static_cast<std::ptrdiff_t>(point.size() / 2);
            PointX.assign(point.begin() + 1, xEnd);
            PointY.assign(xEnd, point.end());
        }
        const int nid = CurveNid(key.get());
        // Without a known curve, CurvePrime, CurveA and CurveB stay unset, and the EC KeyBits
        // computed later comes out as 0.
        GroupPtr group(nid != 0 ? EC_GROUP_new_by_curve_name(nid) : nullptr);
        if (group) {
            BnPtr p(BN_new()), a(BN_new()), b(BN_new());
            if (p && a && b && EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), nullptr) == 1) {
                CurvePrime = BigNumBytes(p.get());
                CurveA = BigNumBytes(a.get());
                CurveB = BigNumBytes(b.get());
            }
        }
        break;
    }
    default:
        break;
    }
}

// The subject-key bit string is cached on the first call; later calls return the cached copy.
bytes Certificate::GetPublicKeyData()
{
    if (PublicKeyData.empty() && X509Certificate) {
        const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(X509Certificate.get());
        if (bits != nullptr && bits->length > 0)
            PublicKeyData.assign(bits->data, bits->data + bits->length);
    }
    return PublicKeyData;
}

int Certificate::GetECCurveNID() const
{
    return EcKey ? CurveNid(EcKey.get()) : 0;
}

std::string Certificate::GetECName() const
{
    const int nid = GetECCurveNID();
    if (nid == 0)
        return std::string();
    const char* name = OBJ_nid2sn(nid);
    return name ? std::string(name) : std::string();
}

// Only bits 0 to 8 of key usage exist. The decoded extension is a copy that is freed here, and a
// certificate without the extension answers false for every bit.
bool Certificate::IsKeyUsage(int bit) const
{
    if (!X509Certificate || bit < 0 || bit > 8)
        return false;
    ASN1_BIT_STRING* usage
        = static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(X509Certificate.get(), NID_key_usage, nullptr, nullptr));
    if (usage == nullptr)
        return false;
    const bool set = ASN1_BIT_STRING_get_bit(usage, bit) == 1;
    ASN1_BIT_STRING_free(usage);
    return set;
}

bool Certificate::IsExtendedKeyUsage(int nid) const
{
    if (!X509Certificate)
        return false;
    auto* purposes = static_cast<EXTENDED_KEY_USAGE*>(
        X509_get_ext_d2i(X509Certificate.get(), NID_ext_key_usage, nullptr, nullptr));
    if (purposes == nullptr)
        return false;
    bool found = false;
    // The scan stops at the first purpose that matches.
    for (int i = 0; i < sk_ASN1_OBJECT_num(purposes) && !found; ++i)
        found = OBJ_obj2nid(sk_ASN1_OBJECT_value(purposes, i)) == nid;
    EXTENDED_KEY_USAGE_free(purposes);
    return found;
}

bool Certificate::IsAllowClientAuthentication() const
{
    return IsExtendedKeyUsage(ClientAuthNid);
}

bool Certificate::IsAllowRepudation() const
{
    // Key-usage bit 1 is non-repudiation.
    return IsKeyUsage(1);
}

bool Certificate::IsAllowSignature() const
{
    // Bits 0 (digital signature) and 1 (non-repudiation) allow signing. Without them, signing is
    // refused only when smart-card logon is listed.
    if (IsKeyUsage(0) || IsKeyUsage(1))
        return true;
    return !IsExtendedKeyUsage(SmartCardLogonNid);
}

bool Certificate::IsAllowEncipherment() const
{
    // Key encipherment (bit 2) counts only when non-repudiation is absent. Smart-card logon grants
    // it regardless: a certificate with bits 1 and 2 set and no extended key usage answers false.
    if (IsKeyUsage(2) && !IsKeyUsage(1))
        return true;
    return IsExtendedKeyUsage(SmartCardLogonNid);
}

bool Certificate::IsAllowAgreement() const
{
    // Same rule as encipherment, with key agreement (bit 4).
    if (IsKeyUsage(4) && !IsKeyUsage(1))
        return true;
    return IsExtendedKeyUsage(SmartCardLogonNid);
}

bytes Certificate::GetIssuerDer() const
{
    return ToDer(X509_get_issuer_name(X509Certificate.get()), i2d_X509_NAME, "Unable to convert issuer to DER format.");
}

bytes Certificate::GetSubjectDer() const
{
    return ToDer(
        X509_get_subject_name(X509Certificate.get()), i2d_X509_NAME, "Unable to convert subject to DER format.");
}

bytes Certificate::GetSerialNumberDer() const
{
    return ToDer(X509_get0_serialNumber(X509Certificate.get()), i2d_ASN1_INTEGER,
        "Unable to convert serial number to DER format.");
}

std::string Certificate::GetSubjectX509Name(const std::string& attribute) const
{
    // The attribute may be a short name, a long name or a dotted OID, for example "CN". Only the
    // first subject entry with that attribute is read, into a 1024-byte buffer.
    const int nid = OBJ_txt2nid(attribute.c_str());
    if (nid == NID_undef || !X509Certificate)
        return std::string();
    char buffer[1024] = {};
    const int length = X509_NAME_get_text_by_NID(X509_get_subject_name(X509Certificate.get()), nid, buffer, sizeof(buffer));
    if (length <= 0)
        return std::string();
    return std::string(buffer, static_cast<std::size_t>(length));
}

} // namespace Dov::Ziruvorozo::Terminal
