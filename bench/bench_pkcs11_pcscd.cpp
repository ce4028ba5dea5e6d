// The PKCS #11 module as shipped, as a host reaches it: through pcscd, with
// the virtual card program in the virtual reader, side by side with SoftHSM
// (a token of its own, made for the run) in the same run:
// - the cost of one call of C_GetAttributeValue (an RSA public key's
//   modulus), C_GetSessionInfo, and C_DigestInit + C_Digest (SHA-256 of 64
//   bytes and of 1 MiB), printed as the ratio module / SoftHSM;
// - the APDUs each operation sends through pcscd, as the card program counts
//   the commands it answers.
// Needs pcscd with the virtual reader (scripts/start-pcscd).
//
//   bench_pkcs11_pcscd [benchmark options]
#include "bench/BenchCard.h"
#include "bench/Pkcs11Host.h"
#include "bench/RatioReporter.h"
#include "bench/SoftHsm.h"
#include "tests/pkcs11/CardFamilies.h"

#include <benchmark/benchmark.h>

#include <openssl/x509.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

namespace {

using namespace Pkcs11Bench;
namespace Vcard = Dov::Ziruvorozo::Terminal::Vcard;

// One contender: a module, a session on it and the public key whose modulus
// is read.
struct Contender {
    // The function list every benchmark calls through; Run points it at the module as shipped or
    // at SoftHSM.
    CK_FUNCTION_LIST_PTR f = nullptr;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE publicKey = 0;
};

// The benchmarks receive pointers to these two globals, so Run fills them before registering and
// they stay valid until RunSpecifiedBenchmarks returns.
Contender g_module;
Contender g_softHsm;
const Bytes g_small(64, 0x5A);
// 1 << 20 is 1048576 bytes; Digest receives a pointer to this or to g_small, and it sets the byte
// count it reports from that size.
const Bytes g_large(1 << 20, 0xA5);

void GetAttributeValue(benchmark::State& state, const Contender* c)
{
    // 512 bytes hold a modulus of up to 4096 bits.
    CK_BYTE modulus[512];
    for (auto _ : state) {
        // The entry is rebuilt each iteration because C_GetAttributeValue overwrites ulValueLen
        // with the length it wrote, which would otherwise become the buffer size for the next
        // call.
        CK_ATTRIBUTE entry{CKA_MODULUS, modulus, sizeof(modulus)};
        if (c->f->C_GetAttributeValue(c->session, c->publicKey, &entry, 1) != CKR_OK) {
            // The benchmark is marked as failed and the loop ends, so a failing contender reports
            // an error instead of a time.
            state.SkipWithError("C_GetAttributeValue failed");
            return;
        }
        benchmark::DoNotOptimize(modulus[0]);
    }
}

void GetSessionInfo(benchmark::State& state, const Contender* c)
{
    CK_SESSION_INFO info;
    for (auto _ : state) {
        if (c->f->C_GetSessionInfo(c->session, &info) != CKR_OK) {
            state.SkipWithError("C_GetSessionInfo failed");
            return;
        }
        benchmark::DoNotOptimize(info.state);
    }
}

void DigestOnce(const Contender& c, const Bytes& data)
{
    // C_Digest receives the non-const pointer that PKCS #11 declares, but a digest only reads its
    // input.
    CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
    // 32 bytes is the length of a SHA-256 digest.
    CK_BYTE digest[32];
    CK_ULONG length = sizeof(digest);
    Check(c.f->C_DigestInit(c.session, &sha256), "C_DigestInit");
    Check(c.f->C_Digest(c.session, const_cast<CK_BYTE*>(data.data()), data.size(), digest, &length), "C_Digest");
}

void Digest(benchmark::State& state, const Contender* c, const Bytes* data)
{
    for (auto _ : state) {
        // An exception from DigestOnce ends this benchmark with its message rather than ending the
        // whole run.
        try {
            DigestOnce(*c, *data);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    // Each iteration counts as one pass over the data, so 100 iterations on the 1 MiB input report
    // 104857600 bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data->size()));
}

// The first object of the session of that class and label.
CK_OBJECT_HANDLE FindObject(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                            const std::string& label)
{
    // The label is copied because CK_ATTRIBUTE needs a non-const pointer.
    std::string text = label;
    CK_ATTRIBUTE entries[] = {{CKA_CLASS, &objectClass, sizeof(objectClass)}, {CKA_LABEL, text.data(), text.size()}};
    Check(f->C_FindObjectsInit(session, entries, 2), "C_FindObjectsInit");
    CK_OBJECT_HANDLE found = 0;
    CK_ULONG count = 0;
    // Only one handle is asked for, so when several objects match, just the first one returned is
    // used.
    Check(f->C_FindObjects(session, &found, 1, &count), "C_FindObjects");
    // The search is closed before the empty case throws, so the session has no search left open
    // either way.
    Check(f->C_FindObjectsFinal(session), "C_FindObjectsFinal");
    if (count == 0)
        throw std::runtime_error("no object \"" + label + "\"");
    return found;
}

// The commands the card program answered during `call`.
long ApdusOf(E2e::VcardProcess& vcard, const std::function<void()>& call)
{
    const long before = vcard.CommandCount();
    call();
    const long after = vcard.CommandCount();
    // A negative count means the card program does not report its commands; it is checked after
    // the call, so the call runs first in any case.
    if (before < 0 || after < 0)
        throw std::runtime_error("the card program does not tell its counts");
    // With counts of 12 before and 17 after, the operation cost 5 APDUs.
    return after - before;
}

void Row(const char* operation, long apdus)
{
    std::printf("  %-48s %3ld APDUs\n", operation, apdus);
}

void CountApdus(E2e::VcardProcess& vcard, CK_FUNCTION_LIST_PTR f)
{
    std::printf("\n== APDUs per operation through pcscd (the module as shipped, first-generation eID card, "
                "identification slot)\n");
    CK_TOKEN_INFO token;
    // The same call on slot 2 is made twice, so the second row shows the count for a token that
    // has already been queried once.
    Row("C_GetTokenInfo, first on the card", ApdusOf(vcard, [&] { Check(f->C_GetTokenInfo(2, &token), "C_GetTokenInfo"); }));
    Row("C_GetTokenInfo, again", ApdusOf(vcard, [&] { Check(f->C_GetTokenInfo(2, &token), "C_GetTokenInfo"); }));
    CK_SESSION_HANDLE session = 0;
    Row("C_OpenSession, cold", ApdusOf(vcard, [&] {
            Check(f->C_OpenSession(2, CKF_SERIAL_SESSION, nullptr, nullptr, &session), "C_OpenSession");
        }));
    CK_SESSION_HANDLE warm = 0;
    // A second session, opened while the first is still open; both stay open until the end of this
    // function.
    Row("C_OpenSession, warm", ApdusOf(vcard, [&] {
            Check(f->C_OpenSession(2, CKF_SERIAL_SESSION, nullptr, nullptr, &warm), "C_OpenSession");
        }));
    // Login comes before the signing and attribute rows, which use the same session.
    Row("C_Login", ApdusOf(vcard, [&] {
            std::string pin = Vcard::FixturePins().identification;
            Check(f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()), "C_Login");
        }));
    Row("C_SignInit + C_Sign, RSA-2048", ApdusOf(vcard, [&] {
            CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
            // The 51 bytes fit under the CKM_RSA_PKCS limit for a 2048-bit key: 256 - 11 = 245
            // bytes.
            Bytes data(51, 0x33);
            CK_BYTE signature[256];
            CK_ULONG length = sizeof(signature);
            Check(f->C_SignInit(session, &rsa, 3), "C_SignInit");
            Check(f->C_Sign(session, data.data(), data.size(), signature, &length), "C_Sign");
        }));
    Row("C_GetAttributeValue (public key modulus)", ApdusOf(vcard, [&] {
            CK_BYTE modulus[512];
            CK_ATTRIBUTE entry{CKA_MODULUS, modulus, sizeof(modulus)};
            Check(f->C_GetAttributeValue(session, 2, &entry, 1), "C_GetAttributeValue");
        }));
    Row("C_GetSessionInfo", ApdusOf(vcard, [&] {
            CK_SESSION_INFO info;
            Check(f->C_GetSessionInfo(session, &info), "C_GetSessionInfo");
        }));
    Row("C_DigestInit + C_Digest, SHA-256 of 64 bytes",
        ApdusOf(vcard, [&] { DigestOnce(Contender{f, session, 0}, g_small); }));
    f->C_CloseSession(warm);
    f->C_CloseSession(session);
}

int Run(int argc, char** argv)
{
    // Initialize runs first so that it takes the benchmark options out of argc and argv before
    // anything else uses them.
    benchmark::Initialize(&argc, argv);
    const auto image =
        Pkcs11Test::WithProfileChannelKeys(Vcard::MakeGen1Image(Vcard::MakeTestCa()), Pkcs11Test::DovEidAtr);
    BenchCard card(VCARD_PATH, image);
    if (!card.Failure().empty()) {
        std::fprintf(stderr, "bench_pkcs11_pcscd: %s\n", card.Failure().c_str());
        // Exit code 2 marks a card that could not be set up; main returns 1 for an exception.
        return 2;
    }
    E2e::VcardProcess& vcard = card.Process();

    SoftHsm hsm(card.Folder() + "/softhsm");
    Module module(KESTRONA_MODULE);
    CK_FUNCTION_LIST_PTR f = module.f;
    Check(f->C_Initialize(nullptr), "C_Initialize");
    // The APDU counts are taken on the freshly initialized module, and both of their sessions are
    // closed before the timed session opens.
    CountApdus(vcard, f);

    // Identification slot of the card's reader: its RSA public key (2).
    g_module.f = f;
    Check(f->C_OpenSession(2, CKF_SERIAL_SESSION, nullptr, nullptr, &g_module.session), "C_OpenSession");
    std::string pin = Vcard::FixturePins().identification;
    Check(f->C_Login(g_module.session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()),
          "C_Login");
    g_module.publicKey = FindObject(f, g_module.session, CKO_PUBLIC_KEY, "Identification RSA Public Key");
    // SoftHSM holds the same public key, taken from the card's certificate,
    // as a session object.
    g_softHsm.f = hsm.f;
    g_softHsm.session = hsm.session;
    {
        CK_BYTE value[4096];
        CK_ATTRIBUTE certificate{CKA_VALUE, value, sizeof(value)};
        // Reads the certificate of object 1 into a 4096-byte buffer; ulValueLen then holds its DER
        // length.
        Check(f->C_GetAttributeValue(g_module.session, 1, &certificate, 1), "C_GetAttributeValue");
        // d2i_X509 advances the pointer it is given, so a copy of the buffer's address is passed.
        const unsigned char* in = value;
        std::unique_ptr<X509, decltype(&X509_free)> x509(d2i_X509(nullptr, &in, static_cast<long>(certificate.ulValueLen)),
                                                         X509_free);
        if (!x509)
            throw std::runtime_error("the card's certificate does not parse");
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(X509_get_pubkey(x509.get()), EVP_PKEY_free);
        // SoftHSM gets the card's own key, so both sides return a modulus of the same length.
        g_softHsm.publicKey = hsm.ImportPublicKey(key.get());
    }

    // Alternating rounds, so that drift of the service hits both sides alike.
    constexpr int rounds = 5;
    // Each round registers all eight benchmarks again under the same names, so every name yields
    // five samples for Median, and the two contenders take turns.
    for (int round = 0; round < rounds; ++round) {
        for (const auto& [name, contender] : {std::pair<const char*, const Contender*>{"Kestrona", &g_module},
                                              std::pair<const char*, const Contender*>{"SoftHSM", &g_softHsm}}) {
            const std::string prefix = std::string(name) + "/";
            benchmark::RegisterBenchmark((prefix + "C_GetAttributeValue").c_str(), GetAttributeValue, contender)
                ->MinTime(0.2)
                ->UseRealTime();
            benchmark::RegisterBenchmark((prefix + "C_GetSessionInfo").c_str(), GetSessionInfo, contender)
                ->MinTime(0.2)
                ->UseRealTime();
            benchmark::RegisterBenchmark((prefix + "C_Digest_64B").c_str(), Digest, contender, &g_small)
                ->MinTime(0.2)
                ->UseRealTime();
            benchmark::RegisterBenchmark((prefix + "C_Digest_1MiB").c_str(), Digest, contender, &g_large)
                ->MinTime(0.3)
                ->UseRealTime();
        }
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n== Per call, median of %d runs each (module through pcscd / SoftHSM)\n", rounds);
    for (const char* call : {"C_GetAttributeValue", "C_GetSessionInfo", "C_Digest_64B", "C_Digest_1MiB"}) {
        const double ours = reporter.Median(std::string("Kestrona/") + call);
        const double theirs = reporter.Median(std::string("SoftHSM/") + call);
        // The medians are in nanoseconds, hence the division by 1000 to print microseconds; 50000
        // ns against 10000 ns prints ratio 5.00.
        std::printf("  %-22s module %10.2f us   SoftHSM %10.2f us   ratio %.2f\n", call, ours / 1000.0,
                    theirs / 1000.0, ours / theirs);
    }

    // The session is closed before C_Finalize ends the module.
    f->C_CloseSession(g_module.session);
    f->C_Finalize(nullptr);
    benchmark::Shutdown();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        // Any exception from Run, including those from the setup before the benchmarks run, ends
        // the program with exit code 1 and its message.
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_pkcs11_pcscd: %s\n", e.what());
        return 1;
    }
}
