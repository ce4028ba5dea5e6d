#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// One X.509 certificate given as DER, with the facts its users need: names,
// version, serial number, SHA-1 fingerprint, key data and usage tests.
// Copies share the parsed certificate and key handles.
class Certificate {
public:
    // Parses the certificate; bytes after it are kept in Der but ignored.
    // Raises -4 for data that is no certificate.
    explicit Certificate(bytes der);
    // Keeps an X.509 object already parsed (its owner hands it over) and
    // reads it with its validity texts (CertificateValidity.cpp: only the
    // card manager's certificate import uses it).
    explicit Certificate(x509_st* certificate);
    Certificate(const Certificate&) = default;
    Certificate& operator=(const Certificate&) = default;
    ~Certificate() = default;

    void ExtractX509Certificate();
    void ExtractCertificateInfo();
    void ExtractKeyInfo();
    // The notBefore and notAfter times' characters as stored, into the
    // validity texts, which the library's own reader leaves empty
    // (CertificateValidity.cpp: only the card manager shows them).
    void ExtractValidity();

    // The subjectPublicKey bit string (the encoded point for EC keys).
    bytes GetPublicKeyData();
    int GetECCurveNID() const;
    std::string GetECName() const;

    // Bit numbers of RFC 5280 (0 digitalSignature ... 4 keyAgreement).
    bool IsKeyUsage(int bit) const;
    bool IsExtendedKeyUsage(int nid) const;
    bool IsAllowClientAuthentication() const;
    bool IsAllowRepudation() const;
    bool IsAllowSignature() const;
    bool IsAllowEncipherment() const;
    bool IsAllowAgreement() const;

    bytes GetIssuerDer() const;
    bytes GetSubjectDer() const;
    bytes GetSerialNumberDer() const;
    // Value of the first subject attribute of that type ("CN", a long name or
    // a dotted OID); empty when unknown or absent.
    std::string GetSubjectX509Name(const std::string& attribute) const;

    const bytes& GetDer() const { return Der; }
    const std::shared_ptr<EVP_PKEY>& GetRsaKey() const { return RsaKey; }
    const std::shared_ptr<EVP_PKEY>& GetEcKey() const { return EcKey; }
    const std::shared_ptr<X509>& GetX509Certificate() const { return X509Certificate; }
    std::int32_t GetKeyType() const { return KeyType; }
    const bytes& GetModulus() const { return Modulus; }
    const bytes& GetExponent() const { return Exponent; }
    const bytes& GetCurvePrime() const { return CurvePrime; }
    const bytes& GetCurveA() const { return CurveA; }
    const bytes& GetCurveB() const { return CurveB; }
    const bytes& GetPointX() const { return PointX; }
    const bytes& GetPointY() const { return PointY; }
    const std::string& GetSubjectName() const { return SubjectName; }
    const std::string& GetIssuerName() const { return IssuerName; }
    const std::string& GetValidFrom() const { return ValidFrom; }
    const std::string& GetValidTo() const { return ValidTo; }
    const bytes& GetFingerprint() const { return Fingerprint; }
    std::int32_t GetVersionNumber() const { return VersionNumber; }
    std::int32_t GetKeyBits() const { return KeyBits; }
    const std::string& GetSerialNumberText() const { return SerialNumberText; }

    static constexpr std::int32_t KeyTypeNone = 0;
    static constexpr std::int32_t KeyTypeRsa = 1;
    static constexpr std::int32_t KeyTypeEc = 2;

private:
    bytes Der;
    std::shared_ptr<EVP_PKEY> RsaKey;
    std::shared_ptr<EVP_PKEY> EcKey;
    std::shared_ptr<X509> X509Certificate;
    std::int32_t KeyType = KeyTypeNone;
    bytes Modulus;
    bytes Exponent;
    bytes CurvePrime;
    bytes CurveA;
    bytes CurveB;
    bytes PointX;
    bytes PointY;
    bytes PublicKeyData;
    std::string SubjectName;
    std::string IssuerName;
    std::string ValidFrom;
    std::string ValidTo;
    bytes Fingerprint;
    std::int32_t VersionNumber = 0;
    std::int32_t KeyBits = 0;
    std::string SerialNumberText;
};

} // namespace Dov::Ziruvorozo::Terminal
