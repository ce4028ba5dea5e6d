#pragma once

#include "pkcs11/Cryptoki30.h"

#include "Terminal/Card/Certificate.h"
#include "Terminal/Foundation/Conversions.h"

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Pkcs11 {

// One object of a session: a card certificate, the public or private key
// that belongs to it, or a secret key made by C_DeriveKey. The object is its
// table of PKCS #11 attributes, in a fixed order, plus the few facts the
// mechanisms read directly. Values are held in buffers that wipe themselves.
class Pkcs11Object {
public:
    // What a session makes of one certificate's key.
    struct KeyFacts {
        // Public-key object (false: the private key on the card).
        bool isPublic = true;
        // Every use of the private key needs the PIN presented again.
        bool alwaysAuthenticate = false;
        // RSA: CKA_ENCRYPT of a public key, CKA_DECRYPT of a private key.
        // EC: CKA_DERIVE of a private key (public keys never derive).
        bool encryptOrDerive = false;
        // CKA_VERIFY of a public key, CKA_SIGN of a private key.
        bool sign = false;
        CK_ULONG keySize = 0;
    };

    // The certificate object of a card certificate.
    static std::shared_ptr<Pkcs11Object> MakeCertificate(CK_OBJECT_HANDLE handle, const std::string& label,
                                                         const std::string& id, Terminal::Certificate certificate,
                                                         CK_ULONG keySize);
    // An EC key: `point` is the certificate's encoded point (empty for a
    // private key), `curveNid` OpenSSL's curve identifier (0: none known, the
    // key size picks P-256 or P-384).
    static std::shared_ptr<Pkcs11Object> MakeEcKey(CK_OBJECT_HANDLE handle, const std::string& label,
                                                   const std::string& id, const Terminal::bytes& point,
                                                   const KeyFacts& facts, int curveNid);
    // An RSA key: `publicKeyBytes` is the DER RSAPublicKey (empty for a
    // private key); modulus and exponent are big-endian.
    static std::shared_ptr<Pkcs11Object> MakeRsaKey(CK_OBJECT_HANDLE handle, const std::string& label,
                                                    const std::string& id, const Terminal::bytes& publicKeyBytes,
                                                    const KeyFacts& facts, const Terminal::bytes& modulus,
                                                    const Terminal::bytes& exponent);
    // An object holding a copy of the caller's template, for C_DeriveKey.
    // The caller vouches that each entry's value points at its length in
    // bytes (or is null with any length, which copies nothing).
    static std::shared_ptr<Pkcs11Object> MakeFromTemplate(CK_OBJECT_HANDLE handle, const CK_ATTRIBUTE* entries,
                                                          CK_ULONG entryCount, bool readOnly);

    ~Pkcs11Object();
    Pkcs11Object(const Pkcs11Object&) = delete;
    Pkcs11Object& operator=(const Pkcs11Object&) = delete;

    CK_OBJECT_HANDLE GetHandle() const { return _handle; }
    // Certificates and public keys; a search without a login passes over the rest.
    bool IsPublic() const { return _public; }
    // The card's key reference ("01", "02" ...); empty for a derived key.
    const std::string& GetId() const { return _id; }
    bool GetAlwaysAuthenticate() const { return _alwaysAuthenticate; }
    CK_ULONG GetKeySize() const { return _keySize; }
    CK_KEY_TYPE GetKeyType() const { return _keyType; }
    // The mechanisms SignInit, VerifyInit, DecryptInit and EncryptInit accept.
    bool AllowsMechanism(CK_MECHANISM_TYPE type) const;
    bool IsReadOnly() const { return _readOnly; }
    void SetReadOnly() { _readOnly = true; }

    // The first entry of the type, with its length and value bytes equal
    // to the attribute's; a sensitive entry never matches.
    bool IsMatch(const CK_ATTRIBUTE& attribute) const;
    // The first entry of the type holds the single byte CK_TRUE.
    bool IsTrue(CK_ATTRIBUTE_TYPE type) const;
    // The first entry's value copied into `room` bytes (a shorter value
    // fills the start). False when the entry is missing, sensitive or longer.
    bool Read(CK_ATTRIBUTE_TYPE type, void* room, std::size_t size) const;
    // The first entry's value; null for a missing or sensitive entry.
    const Terminal::bytes* ValueOf(CK_ATTRIBUTE_TYPE type) const;

    // C_GetAttributeValue: every entry of the template is answered (value
    // or length, or CK_UNAVAILABLE_INFORMATION); the result is the first
    // failure met, CKR_OK when there is none.
    CK_RV GetAttributeValue(CK_ATTRIBUTE_PTR entries, CK_ULONG entryCount) const;
    // Replaces the first entry of each given type or appends a new one;
    // refused with CKR_ATTRIBUTE_READ_ONLY once the object is read-only.
    CK_RV SetAttributeValue(const CK_ATTRIBUTE* entries, CK_ULONG entryCount);
    // An entry whose value is withheld: it reads as CKR_ATTRIBUTE_SENSITIVE.
    void SetSensitive(CK_ATTRIBUTE_TYPE type);

    // The public key of a certificate object, parsed from its CKA_VALUE on
    // first use and kept; null when the value is no certificate.
    std::shared_ptr<EVP_PKEY> CertificateKey();

private:
    struct Attribute {
        CK_ATTRIBUTE_TYPE type;
        Terminal::bytes data;
        // Withheld: reads as CK_UNAVAILABLE_INFORMATION, never matches.
        bool sensitive = false;
    };

    explicit Pkcs11Object(CK_OBJECT_HANDLE handle);
    // A card key: read-only, with the facts of its certificate.
    Pkcs11Object(CK_OBJECT_HANDLE handle, const std::string& id, const KeyFacts& facts, CK_KEY_TYPE keyType);

    void Add(CK_ATTRIBUTE_TYPE type, Terminal::bytes data);
    void AddBool(CK_ATTRIBUTE_TYPE type, bool flag);
    void AddUlong(CK_ATTRIBUTE_TYPE type, CK_ULONG number);
    void AddText(CK_ATTRIBUTE_TYPE type, const std::string& text);
    void AddEmpty(CK_ATTRIBUTE_TYPE type);
    void AddSensitive(CK_ATTRIBUTE_TYPE type);
    void AddAllowedMechanisms();
    // The entries that every key object starts with (class to subject).
    void AddKeyHead(CK_OBJECT_CLASS objectClass, bool isPrivate, const std::string& label, CK_KEY_TYPE keyType,
                    bool derive);
    // The private-key entries from CKA_SENSITIVE to CKA_ALWAYS_AUTHENTICATE.
    void AddPrivateKeyFlags(bool decrypt, bool sign);
    // The public-key entries from CKA_ENCRYPT to CKA_TRUSTED.
    void AddPublicKeyFlags(bool encrypt, bool verify);
    const Attribute* Find(CK_ATTRIBUTE_TYPE type) const;
    Attribute* Find(CK_ATTRIBUTE_TYPE type);

    std::vector<Attribute> _attributes;
    bool _public = false;
    const CK_OBJECT_HANDLE _handle;
    std::string _id;
    bool _alwaysAuthenticate = false;
    CK_ULONG _keySize = 0;
    CK_KEY_TYPE _keyType = 0;
    std::vector<CK_MECHANISM_TYPE> _allowedMechanisms;
    bool _readOnly = false;
    std::shared_ptr<EVP_PKEY> _certificateKey;
};

} // namespace Dov::Ziruvorozo::Pkcs11
