// The PKCS #11 module in process, side by side in one run: the tests' build
// of the module over the scripted PC/SC service, with virtual cards of both
// generations answering in its readers.
// - the APDUs each operation sends, beside the least the card needs for it;
// - C_Digest (SHA-256 of 1 MiB) and C_Verify (RSA-2048 and ECDSA P-256)
//   against bare OpenSSL EVP and against SoftHSM on the same data.
//
//   bench_pkcs11
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "bench/Pkcs11Host.h"
#include "bench/SoftHsm.h"
#include "tests/pkcs11/CardFamilies.h"
#include "tests/vcard/VirtualCard.h"

#include "FakePcsc.h"

#include <sched.h>

#include <cstdlib>
#include <memory>

namespace {

using namespace Pkcs11Bench;
namespace Vcard = Dov::Ziruvorozo::Terminal::Vcard;
using Pkcs11Test::DovEidAtr;
using Pkcs11Test::DovEidGen2Atr;

// Reader names for the fake PC/SC service: ReaderA holds the first-generation card and ReaderB the
// second.
const char* const ReaderA = "Bench Reader 00 00";
const char* const ReaderB = "Bench Reader 01 00";

// Logs the user in on a new session. CKR_USER_ALREADY_LOGGED_IN is accepted because a login holds
// for the whole token, and CompareSoftware opens slot 2 after CountApdus has logged in there. The
// PIN is copied because C_Login takes a non-const pointer.
CK_SESSION_HANDLE OpenLoggedIn(CK_FUNCTION_LIST_PTR f, CK_SLOT_ID slot, const std::string& pin)
{
    CK_SESSION_HANDLE session = 0;
    Check(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), "C_OpenSession");
    std::string copy = pin;
    const CK_RV rv = f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(copy.data()), copy.size());
    if (rv != CKR_USER_ALREADY_LOGGED_IN)
        Check(rv, "C_Login");
    return session;
}

// The usual PKCS #11 two-call read: with a null pValue the first call only sets ulValueLen, and
// the second fills a buffer of that length.
Bytes AttributeOf(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
{
    CK_ATTRIBUTE entry{type, nullptr, 0};
    Check(f->C_GetAttributeValue(session, object, &entry, 1), "C_GetAttributeValue");
    Bytes bytes(entry.ulValueLen);
    entry.pValue = bytes.data();
    Check(f->C_GetAttributeValue(session, object, &entry, 1), "C_GetAttributeValue");
    return bytes;
}

// X509_get_pubkey hands out its own key reference, so the key outlives the certificate that is
// freed on return.
std::shared_ptr<EVP_PKEY> CertificateKey(const Bytes& der)
{
    const unsigned char* in = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> certificate(d2i_X509(nullptr, &in, static_cast<long>(der.size())),
                                                           X509_free);
    if (!certificate)
        throw std::runtime_error("certificate does not parse");
    return std::shared_ptr<EVP_PKEY>(X509_get_pubkey(certificate.get()), EVP_PKEY_free);
}

// 512 bytes leaves room for the signature, and the length C_Sign reports trims it, for example to
// 256 for RSA-2048 or 64 for a raw P-256 ECDSA signature.
Bytes Sign(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE type, Bytes data)
{
    CK_MECHANISM mechanism{type, nullptr, 0};
    Check(f->C_SignInit(session, &mechanism, key), "C_SignInit");
    Bytes signature(512);
    CK_ULONG length = signature.size();
    Check(f->C_Sign(session, data.data(), data.size(), signature.data(), &length), "C_Sign");
    signature.resize(length);
    return signature;
}

// A constant 19-byte prefix followed by the 32-byte SHA-256 of the message, 51 bytes in all, which
// CKM_RSA_PKCS signs as given.
Bytes DigestInfoSha256(const Bytes& message)
{
    Bytes info{0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
               0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    Bytes hash(32);
    unsigned int length = 0;
    EVP_Digest(message.data(), message.size(), hash.data(), &length, EVP_sha256(), nullptr);
    info.insert(info.end(), hash.begin(), hash.end());
    return info;
}

// The virtual cards are held here as well as by the responders; gen1Image is kept for CountApdus,
// which sizes the least APDU counts from its files.
struct InProcess {
    std::unique_ptr<Module> module;
    std::shared_ptr<Vcard::VirtualCard> gen1;
    std::shared_ptr<Vcard::VirtualCard> gen2;
    Vcard::CardImage gen1Image;
};

void InsertCard(const char* reader, const std::shared_ptr<Vcard::VirtualCard>& card, const std::string& atr)
{
    FakePcsc::AddReader(reader);
    FakePcsc::InsertCard(reader, Vcard::BytesOfHex(atr));
    // The responder keeps the card alive through its captured shared_ptr and answers every
    // transmitted command from it.
    FakePcsc::SetResponder(reader, [card](const FakePcsc::Bytes& command) { return card->Transmit(command); });
}

int Sent()
{
    return FakePcsc::Count(FakePcsc::Call::Transmit);
}

// APDUs of one call.
int ApdusOf(const std::function<void()>& call)
{
    // Counts by the difference in the Transmit counter around the call. With BENCH_SHOW_APDUS set,
    // it also prints the four header bytes of each command sent during the call, starting at index
    // sentBefore.
    const int before = Sent();
    const auto sentBefore = FakePcsc::Sent().size();
    call();
    if (std::getenv("BENCH_SHOW_APDUS")) {
        const auto sent = FakePcsc::Sent();
        for (std::size_t i = sentBefore; i < sent.size(); ++i)
            std::printf("%02X%02X%02X%02X ", sent[i][0], sent[i][1], sent[i][2], sent[i][3]);
        std::printf("\n");
    }
    return Sent() - before;
}

void Row(const char* operation, int apdus, int floor, const char* floorParts)
{
    // Prints one line per operation: the measured count beside the least the card needs and what
    // makes up that least.
    std::printf("  %-40s %3d APDUs   least %2d (%s)\n", operation, apdus, floor, floorParts);
}

// The commands the card needs to open the profile's channel: MANAGE SECURITY
// ENVIRONMENT, GET CHALLENGE, MUTUAL AUTHENTICATE.
constexpr int ChannelOpening = 3;
// The longest command data inside the channel (one READ BINARY or chained piece).
constexpr int ChannelChunk = 231;

void CountApdus(InProcess& p)
{
    // The rows run in order, and the least counts of later rows assume the caches that earlier
    // rows filled; the warm session expects 0 APDUs after the cold one. Moving a row changes what
    // it measures.
    CK_FUNCTION_LIST_PTR f = p.module->f;
    std::printf("== APDUs per operation, in process (first-generation eID card, identification slot; "
                "second generation for ECDSA and ECDH)\n");
    CK_TOKEN_INFO token;
    // The least is 1 + 3 + ChannelOpening + 1 + 2 = 10, made up of the parts named in the text
    // beside it.
    Row("C_GetTokenInfo, first on the card", ApdusOf([&] { Check(f->C_GetTokenInfo(2, &token), "C_GetTokenInfo"); }),
        1 + 3 + ChannelOpening + 1 + 2, "UID at connection, serial number file, channel, applet status, PIN object");
    Row("C_GetTokenInfo, again", ApdusOf([&] { Check(f->C_GetTokenInfo(2, &token), "C_GetTokenInfo"); }),
        ChannelOpening + 1, "channel, applet status");

    // The card's certificate collection, which both slots share, is one
    // look at each of the five certificate paths: SELECT of the MF and SELECT
    // by path, then a READ BINARY per chunk where the file is there.
    int collectionRead = 0;
    for (const char* path : {"C000C001", "C000C002", "C000C003", "C000C004", "C000C005"}) {
        const auto* file = p.gen1Image.FindFile(path);
        // Two SELECTs per path, plus ceil(size/231) READ BINARYs when the image has the file: a
        // 1000-byte file adds 2 + 5 = 7, and an absent one adds 2.
        collectionRead += 2 + (file ? static_cast<int>((file->body.size() + ChannelChunk - 1) / ChannelChunk) : 0);
    }
    // A private key: GET DATA of its description and of its content.
    constexpr int PrivateKeyRead = 2;
    CK_SESSION_HANDLE session = 0;
    Row("C_OpenSession, cold", ApdusOf([&] {
            Check(f->C_OpenSession(2, CKF_SERIAL_SESSION, nullptr, nullptr, &session), "C_OpenSession");
        }),
        ChannelOpening + collectionRead + PrivateKeyRead, "channel, the card's certificate collection, the private key");
    CK_SESSION_HANDLE warm = 0;
    Row("C_OpenSession, warm", ApdusOf([&] {
            Check(f->C_OpenSession(2, CKF_SERIAL_SESSION, nullptr, nullptr, &warm), "C_OpenSession");
        }),
        0, "all from the card object cache");
    CK_SESSION_HANDLE other = 0;
    Row("C_OpenSession, cold, the card's other slot", ApdusOf([&] {
            Check(f->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &other), "C_OpenSession");
        }),
        ChannelOpening + PrivateKeyRead, "channel for its private key; the collection is cached");
    Row("C_Login", ApdusOf([&] {
            std::string pin = Vcard::FixturePins().identification;
            Check(f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()), "C_Login");
        }),
        ChannelOpening + 1, "channel, VERIFY");

    const Bytes data = DigestInfoSha256(Bytes(100, 7));
    // data is the 51-byte DigestInfo of 100 bytes of 7; the least of 7 is the 3 channel commands
    // plus the 4 named.
    Row("C_SignInit + C_Sign, RSA-2048", ApdusOf([&] { Sign(f, session, 3, CKM_RSA_PKCS, data); }),
        ChannelOpening + 4, "channel, VERIFY, MSE, INTERNAL AUTHENTICATE, GET RESPONSE of the long answer");

    // This runs outside ApdusOf, so neither the certificate read nor the encryption is counted. It
    // encrypts a 32-byte secret under the certificate's public key with PKCS #1 padding, giving
    // 256 bytes for RSA-2048 for C_Decrypt to open below.
    const auto key = CertificateKey(AttributeOf(f, session, 1, CKA_VALUE));
    Bytes cryptogram(256);
    {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                           EVP_PKEY_CTX_free);
        std::size_t length = cryptogram.size();
        const Bytes secret(32, 0x5A);
        EVP_PKEY_encrypt_init(context.get());
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING);
        EVP_PKEY_encrypt(context.get(), cryptogram.data(), &length, secret.data(), secret.size());
    }
    Row("C_DecryptInit + C_Decrypt, RSA-2048", ApdusOf([&] {
            CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
            Check(f->C_DecryptInit(session, &rsa, 3), "C_DecryptInit");
            Bytes plain(256);
            CK_ULONG length = plain.size();
            Check(f->C_Decrypt(session, cryptogram.data(), cryptogram.size(), plain.data(), &length), "C_Decrypt");
        }),
        ChannelOpening + 4, "channel, VERIFY, MSE, DECIPHER in two chained pieces");

    // Both this row and the next are answered from the session's objects, so their least is 0.
    Row("C_FindObjectsInit + C_FindObjects + Final", ApdusOf([&] {
            CK_OBJECT_HANDLE found[8];
            CK_ULONG count = 0;
            Check(f->C_FindObjectsInit(session, nullptr, 0), "C_FindObjectsInit");
            Check(f->C_FindObjects(session, found, 8, &count), "C_FindObjects");
            Check(f->C_FindObjectsFinal(session), "C_FindObjectsFinal");
        }),
        0, "the session's objects");
    Row("C_GetAttributeValue (certificate value)", ApdusOf([&] { AttributeOf(f, session, 1, CKA_VALUE); }), 0,
        "the session's objects");

    // Second generation, identification slot: 3 and 6 sign, 6 agrees.
    const CK_SESSION_HANDLE gen2 = OpenLoggedIn(f, 4, Vcard::FixturePins().identification);
    Row("C_SignInit + C_Sign, ECDSA P-256", ApdusOf([&] { Sign(f, gen2, 3, CKM_ECDSA, Bytes(32, 9)); }),
        ChannelOpening + 3, "channel, VERIFY, MSE, INTERNAL AUTHENTICATE");
    // A fresh peer key. Its public point is read with a size query and then filled, and is passed
    // to CKM_ECDH1_DERIVE as the public data, with the SHA-256 KDF and no shared data.
    const auto peer = std::shared_ptr<EVP_PKEY>(EVP_EC_gen("P-384"), EVP_PKEY_free);
    std::size_t pointLength = 0;
    EVP_PKEY_get_octet_string_param(peer.get(), OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &pointLength);
    Bytes point(pointLength);
    EVP_PKEY_get_octet_string_param(peer.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &pointLength);
    Row("C_DeriveKey, ECDH P-384", ApdusOf([&] {
            CK_ECDH1_DERIVE_PARAMS parameters{CKD_SHA256_KDF, 0, nullptr, point.size(), point.data()};
            CK_MECHANISM ecdh{CKM_ECDH1_DERIVE, &parameters, sizeof(parameters)};
            CK_OBJECT_HANDLE derived = 0;
            Check(f->C_DeriveKey(gen2, &ecdh, 6, nullptr, 0, &derived), "C_DeriveKey");
        }),
        ChannelOpening + 3, "channel, VERIFY, MSE, DECIPHER");
    f->C_CloseSession(warm);
    f->C_CloseSession(other);
}

void CompareSoftware(InProcess& p, SoftHsm& hsm)
{
    CK_FUNCTION_LIST_PTR f = p.module->f;
    const CK_SESSION_HANDLE session = OpenLoggedIn(f, 2, Vcard::FixturePins().identification);
    const CK_SESSION_HANDLE gen2 = OpenLoggedIn(f, 4, Vcard::FixturePins().identification);

    std::printf("\n== C_Digest, SHA-256 of 1 MiB (operations per second, median of 5 alternating rounds)\n");
    // 1 MiB filled with i*31 truncated to a byte: 0, 31, 62, 93, 124, 155, and so on.
    Bytes message(1 << 20);
    for (std::size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<std::uint8_t>(i * 31);
    Bytes digest(32);
    // Makes one contender per function list and session. list and s are copied into the closure,
    // while message and digest are shared by reference, so the module and SoftHSM digest the same
    // buffer. C_Digest ends the operation, so each call starts with C_DigestInit.
    const auto moduleDigest = [&](CK_FUNCTION_LIST_PTR list, CK_SESSION_HANDLE s) {
        return [&, list, s] {
            CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
            CK_ULONG length = digest.size();
            Check(list->C_DigestInit(s, &sha256), "C_DigestInit");
            Check(list->C_Digest(s, message.data(), message.size(), digest.data(), &length), "C_Digest");
        };
    };
    // The order sets the indices: 0 is bare OpenSSL, 1 the module, 2 SoftHSM.
    const auto digests = SideBySide({
        [&] {
            unsigned int length = 0;
            EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_sha256(), nullptr);
        },
        moduleDigest(f, session),
        moduleDigest(hsm.f, hsm.session),
    });
    std::printf("  bare EVP_Digest %.1f/s   module %.1f/s   SoftHSM %.1f/s\n", digests[0], digests[1], digests[2]);
    // These are rates, not times, so a ratio above 1 means the module is faster: 800/s against
    // 1000/s prints 0.800.
    std::printf("  module / bare OpenSSL: %.3f   module / SoftHSM: %.3f\n", digests[1] / digests[0],
                digests[1] / digests[2]);

    // Signatures the card made, checked by each contender with the certificate's key.
    const Bytes rsaData = DigestInfoSha256(Bytes(64, 3));
    // The card signs once, outside any timing, and the contenders only verify these signatures.
    Bytes rsaSignature = Sign(f, session, 3, CKM_RSA_PKCS, rsaData);
    const auto rsaKey = CertificateKey(AttributeOf(f, session, 1, CKA_VALUE));
    const Bytes hash(32, 0x42);
    Bytes ecSignature = Sign(f, gen2, 3, CKM_ECDSA, hash);
    const auto ecKey = CertificateKey(AttributeOf(f, gen2, 1, CKA_VALUE));
    Bytes ecDer;
    {
        ECDSA_SIG* sig = ECDSA_SIG_new();
        ECDSA_SIG_set0(sig, BN_bin2bn(ecSignature.data(), 32, nullptr), BN_bin2bn(ecSignature.data() + 32, 32, nullptr));
        unsigned char* out = nullptr;
        const int length = i2d_ECDSA_SIG(sig, &out);
        ecDer.assign(out, out + length);
        OPENSSL_free(out);
        ECDSA_SIG_free(sig);
    }
    // Session objects on SoftHSM holding the same public keys, so SoftHSM verifies what the card
    // signed.
    const CK_OBJECT_HANDLE hsmRsa = hsm.ImportPublicKey(rsaKey.get());
    const CK_OBJECT_HANDLE hsmEc = hsm.ImportPublicKey(ecKey.get());

    const auto bareRsa = [&] {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(rsaKey.get(), nullptr),
                                                                           EVP_PKEY_CTX_free);
        Bytes opened(256);
        std::size_t length = opened.size();
        // Recovers the content under the padding and compares it with rsaData; a mismatch throws,
        // which ends the benchmark instead of timing a failing check.
        if (EVP_PKEY_verify_recover_init(context.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_verify_recover(context.get(), opened.data(), &length, rsaSignature.data(), rsaSignature.size()) != 1 ||
            length != rsaData.size() || !std::equal(rsaData.begin(), rsaData.end(), opened.begin()))
            throw std::runtime_error("bare RSA verification failed");
    };
    const auto bareEc = [&] {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(ecKey.get(), nullptr),
                                                                           EVP_PKEY_CTX_free);
        if (EVP_PKEY_verify_init(context.get()) != 1 ||
            EVP_PKEY_verify(context.get(), ecDer.data(), ecDer.size(), hash.data(), hash.size()) != 1)
            throw std::runtime_error("bare ECDSA verification failed");
    };
    // data is copied into each closure and again on each call, while signature is shared by
    // reference. C_Verify ends the operation, so every call begins with C_VerifyInit.
    const auto verify = [](CK_FUNCTION_LIST_PTR list, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE type,
                           const Bytes& data, Bytes& signature) {
        return [list, s, key, type, data, &signature] {
            CK_MECHANISM mechanism{type, nullptr, 0};
            Bytes copy = data;
            Check(list->C_VerifyInit(s, &mechanism, key), "C_VerifyInit");
            Check(list->C_Verify(s, copy.data(), copy.size(), signature.data(), signature.size()), "C_Verify");
        };
    };

    std::printf("\n== C_VerifyInit + C_Verify (verifications per second, median of 5 alternating rounds)\n");
    // In the module's sessions the verifying key is object 2; for SoftHSM it is the imported
    // handle.
    const auto rsa = SideBySide({bareRsa, verify(f, session, 2, CKM_RSA_PKCS, rsaData, rsaSignature),
                                 verify(hsm.f, hsm.session, hsmRsa, CKM_RSA_PKCS, rsaData, rsaSignature)});
    std::printf("  RSA-2048 PKCS #1:  bare EVP %.0f/s   module %.0f/s   SoftHSM %.0f/s\n", rsa[0], rsa[1], rsa[2]);
    std::printf("    module / bare OpenSSL: %.3f   module / SoftHSM: %.3f\n", rsa[1] / rsa[0], rsa[1] / rsa[2]);
    const auto ec = SideBySide({bareEc, verify(f, gen2, 2, CKM_ECDSA, hash, ecSignature),
                                verify(hsm.f, hsm.session, hsmEc, CKM_ECDSA, hash, ecSignature)});
    std::printf("  ECDSA P-256:       bare EVP %.0f/s   module %.0f/s   SoftHSM %.0f/s\n", ec[0], ec[1], ec[2]);
    std::printf("    module / bare OpenSSL: %.3f   module / SoftHSM: %.3f\n", ec[1] / ec[0], ec[1] / ec[2]);
}

int RunInProcess()
{
    // FakePcsc is reset and both cards are inserted before the module loads, so the readers exist
    // when C_Initialize runs.
    InProcess p;
    FakePcsc::Reset();
    const auto ca = Vcard::MakeTestCa();
    p.gen1Image = Pkcs11Test::WithProfileChannelKeys(Vcard::MakeGen1Image(ca), DovEidAtr);
    p.gen1 = std::make_shared<Vcard::VirtualCard>(p.gen1Image);
    p.gen2 = std::make_shared<Vcard::VirtualCard>(
        Pkcs11Test::WithProfileChannelKeys(Vcard::MakeGen2Image(ca), DovEidGen2Atr));
    InsertCard(ReaderA, p.gen1, DovEidAtr);
    InsertCard(ReaderB, p.gen2, DovEidGen2Atr);
    // No configuration beside it: the module logs nothing.
    p.module = std::make_unique<Module>(KESTRONA_TEST_MODULE);
    Check(p.module->f->C_Initialize(nullptr), "C_Initialize");
    CountApdus(p);
    // mkdtemp replaces the XXXXXX in place and creates the folder.
    char folder[] = "/tmp/kestrona-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        throw std::runtime_error("no temporary folder");
    {
        // Scoped so SoftHSM closes its session and finalizes before its token folder is removed.
        SoftHsm hsm(folder);
        CompareSoftware(p, hsm);
    }
    // A folder that cannot be removed is only reported; the run still returns 0.
    if (std::system((std::string("rm -rf '") + folder + "'").c_str()) != 0)
        std::fprintf(stderr, "bench_pkcs11: %s stays behind\n", folder);
    p.module->f->C_Finalize(nullptr);
    return 0;
}

} // namespace

int main()
{
    // One CPU for all contenders: a thread moving between CPUs would blur the ratios.
    cpu_set_t cpu;
    // Pins the process to the CPU it is running on at start.
    CPU_ZERO(&cpu);
    CPU_SET(sched_getcpu(), &cpu);
    sched_setaffinity(0, sizeof(cpu), &cpu);
    try {
        return RunInProcess();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_pkcs11: %s\n", e.what());
        return 1;
    }
}
