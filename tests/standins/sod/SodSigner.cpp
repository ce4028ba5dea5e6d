/*
 * Builds and checks document security objects with OpenSSL's CMS functions. HashList writes the
 * DER hash list by hand with the Vcard TLV helpers. SecurityObject signs that list as embedded
 * content under the key and certificate made in the constructor, then puts the DER inside a 77 82
 * header. Verifies undoes these steps in reverse order and compares the signed content with a hash
 * list built again from the given groups. Check throws std::runtime_error when an OpenSSL call
 * that must succeed fails, while Verifies answers false for any object it rejects.
 */
#include "tests/standins/sod/SodSigner.h"

#include "tests/vcard/CardCrypto.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace Dov::Ziruvorozo::Terminal::Standins {

namespace {

// Content type of a document security object's hash list.
const char* const HashListOid = "2.23.136.1.1.1";

using BioHandle = std::unique_ptr<BIO, decltype(&BIO_free)>;
using CmsHandle = std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)>;
using ObjectHandle = std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)>;
using StoreHandle = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

// OpenSSL calls report failure as zero or a negative value; a bool argument such as `cms !=
// nullptr` arrives as 1 or 0.
void Check(int result, const char* what)
{
    if (result <= 0)
        throw std::runtime_error(std::string("signing service stand-in: ") + what + " failed");
}

Bytes Sha256(const Bytes& data)
{
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), digest.data());
    return digest;
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Drains the memory BIO in 4096-byte chunks until BIO_read returns zero or less.
Bytes ReadAll(BIO* bio)
{
    Bytes out;
    std::uint8_t chunk[4096];
    int count = 0;
    while ((count = BIO_read(bio, chunk, sizeof(chunk))) > 0)
        out.insert(out.end(), chunk, chunk + count);
    return out;
}

} // namespace

// Each SodSigner makes its own CA, so an object signed by one instance does not verify under
// another.
SodSigner::SodSigner()
    : ca(Vcard::MakeTestCa("Kestrona Test Document CA")),
      key(Vcard::GenerateEc("P-256")),
      certificate(Vcard::IssueCertificate(ca, key, {"Kestrona Test Document Signer", "digitalSignature", ""}))
{
}

Bytes SodSigner::HashList(const std::array<Bytes, 16>& dataGroups)
{
    using Vcard::EncodeTlv;
    // The algorithm identifier: a SEQUENCE (30) holding an OBJECT IDENTIFIER (06) and a NULL (05)
    // parameter.
    const Bytes sha256 = EncodeTlv(0x30, Join({EncodeTlv(0x06, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}),
                                               EncodeTlv(0x05, {})}));
    Bytes hashes;
    for (std::size_t i = 0; i < dataGroups.size(); ++i) {
        if (dataGroups[i].empty())
            continue;
        // Group numbers are 1 to 16, so one INTEGER content byte is enough and is below 0x80,
        // which keeps it a positive DER integer.
        const Bytes number = EncodeTlv(0x02, {static_cast<std::uint8_t>(i + 1)});
        Vcard::AppendTlv(hashes, 0x30, Join({number, EncodeTlv(0x04, Sha256(dataGroups[i]))}));
    }
    // SEQUENCE { INTEGER 0, algorithm, SEQUENCE of (group number, OCTET STRING of its SHA-256) }.
    // An all-empty array still gives the outer structure with an empty inner SEQUENCE.
    return EncodeTlv(0x30, Join({EncodeTlv(0x02, {0x00}), sha256, EncodeTlv(0x30, hashes)}));
}

Bytes SodSigner::SecurityObject(const std::array<Bytes, 16>& dataGroups) const
{
    const Bytes content = HashList(dataGroups);
    BioHandle in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())), &BIO_free);
    // CMS_PARTIAL delays signing so that the content type can be changed before CMS_final.
    // CMS_BINARY stops any text conversion of the DER content. Without CMS_DETACHED the hash list
    // is carried inside the object.
    CmsHandle cms(CMS_sign(certificate.get(), key.get(), nullptr, nullptr, CMS_BINARY | CMS_PARTIAL),
                  &CMS_ContentInfo_free);
    Check(cms != nullptr, "CMS_sign");
    // The second argument 1 makes OBJ_txt2obj accept only the dotted numeric form.
    const ObjectHandle type(OBJ_txt2obj(HashListOid, 1), &ASN1_OBJECT_free);
    Check(CMS_set1_eContentType(cms.get(), type.get()), "content type");
    Check(CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY), "CMS_final");

    const int size = i2d_CMS_ContentInfo(cms.get(), nullptr);
    // The header keeps the length in two bytes, so larger encodings are refused rather than
    // truncated.
    Check(size > 0 && size <= 0xFFFF, "encoding");
    Bytes object{0x77, 0x82, static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    object.resize(4 + static_cast<std::size_t>(size));
    unsigned char* out = object.data() + 4;
    // The first i2d call only measured the size. This call writes the DER right after the four
    // header bytes and moves `out` forward.
    i2d_CMS_ContentInfo(cms.get(), &out);
    return object;
}

bool SodSigner::Verifies(const Bytes& object, const std::vector<Bytes>& dataGroups) const
{
    // The two length bytes must equal the rest of the object exactly, so trailing or missing bytes
    // are refused here, before any parsing.
    if (object.size() < 4 || object[0] != 0x77 || object[1] != 0x82 ||
        (static_cast<std::size_t>(object[2]) << 8 | object[3]) != object.size() - 4)
        return false;
    const unsigned char* in = object.data() + 4;
    CmsHandle cms(d2i_CMS_ContentInfo(nullptr, &in, static_cast<long>(object.size() - 4)), &CMS_ContentInfo_free);
    // d2i moves `in` past what it parsed, so a DER element shorter than the stated length is
    // refused as well.
    if (cms == nullptr || in != object.data() + object.size())
        return false;
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        return false;
    const ObjectHandle type(OBJ_txt2obj(HashListOid, 1), &ASN1_OBJECT_free);
    if (OBJ_cmp(CMS_get0_eContentType(cms.get()), type.get()) != 0)
        return false;

    // The store holds only this signer's CA. The signer certificate embedded by CMS_sign must
    // chain to that CA.
    StoreHandle store(X509_STORE_new(), &X509_STORE_free);
    Check(X509_STORE_add_cert(store.get(), ca.certificate.get()), "trust store");
    BioHandle content(BIO_new(BIO_s_mem()), &BIO_free);
    if (CMS_verify(cms.get(), nullptr, store.get(), nullptr, content.get(), CMS_BINARY) <= 0)
        return false;

    // Copies at most 16 given groups and leaves the others empty, so the rebuilt list omits them
    // just as SecurityObject would.
    std::array<Bytes, 16> groups{};
    for (std::size_t i = 0; i < dataGroups.size() && i < groups.size(); ++i)
        groups[i] = dataGroups[i];
    return ReadAll(content.get()) == HashList(groups);
}

} // namespace Dov::Ziruvorozo::Terminal::Standins
