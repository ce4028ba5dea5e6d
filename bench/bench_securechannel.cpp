// Wrap plus unwrap of a 231-byte command and a 231-byte answer through the
// library's secure channels, against the same cryptography done bare on
// OpenSSL (first generation: two-key 3DES-CBC and the retail MAC; second:
// AES-256-CBC with the counter-derived IV and AES-CMAC), side by side in one
// run. The bare side keys its contexts once and builds its buffers without
// allocating, the least any implementation must do; the library side is the
// channel as the card uses it. The ratio is the library's rate over the
// bare rate (1.0: no cost beyond the cryptography).
//
//   bench_securechannel [benchmark options]

#define OPENSSL_SUPPRESS_DEPRECATED

#include "bench/RatioReporter.h"

#include "Terminal/Apdu/ApduCommand.h"
#include "Terminal/Apdu/ApduResponse.h"
#include "Terminal/SecureChannel/EidGen2SecureChannel.h"
#include "Terminal/SecureChannel/EidSecureChannel.h"
#include "tests/Terminal/SecureChannel/SmPeer.h"

#include <benchmark/benchmark.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace Dov::Ziruvorozo::Terminal;

namespace {

constexpr std::size_t Plain = 231;

const bytes Gen1Enc = ToByteVector("0123456789ABCDEFFEDCBA9876543210", Encoding::Hex);
const bytes Gen1Mac = ToByteVector("00112233445566778899AABBCCDDEEFF", Encoding::Hex);
const bytes Gen1Ssc = ToByteVector("0000000000001000", Encoding::Hex);
const bytes Gen2Enc = ToByteVector("603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4", Encoding::Hex);
const bytes Gen2Mac = ToByteVector("2B7E151628AED2A6ABF7158809CF4F3C762E7160F38B4DA56A784D9045190CFE", Encoding::Hex);
const bytes Gen2Ssc = ToByteVector("00000000000000000000000000001000", Encoding::Hex);

ApduCommand g_command;
ApduResponse g_gen1Answer;
ApduResponse g_gen2Answer;

bytes Filled(std::size_t n)
{
    bytes data(n);
    for (std::size_t i = 0; i < n; ++i)
        data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return data;
}

// The card's answers to the command, made once with the card's side of the channel.
void MakeInputs()
{
    g_command = MakeApdu(0x00, 0xD6, 0x00, 0x00, Filled(Plain), 0x00);
    // The card's counter has moved once for the command when it answers.
    bytes gen1Ssc = Gen1Ssc;
    Increment(&gen1Ssc);
    SmPeer::Gen1Card gen1(Gen1Enc, Gen1Mac, gen1Ssc);
    g_gen1Answer = gen1.Protect(Filled(Plain), 0x9000);
    bytes gen2Ssc = Gen2Ssc;
    Increment(&gen2Ssc);
    SmPeer::Gen2Card gen2(Gen2Enc, Gen2Mac, gen2Ssc);
    g_gen2Answer = gen2.Protect(Filled(Plain), 0x9000);
}

// The channel as the card uses it; the counter is set back each round, so the
// same answer checks every time.
template <class Channel>
void Library(benchmark::State& state, const bytes& kEnc, const bytes& kMac, const bytes& ssc,
             const ApduResponse& answer)
{
    Channel channel(kEnc, kMac, ssc);
    for (auto _ : state) {
        channel.SetSsc(ssc);
        const ApduCommand wrapped = channel.WrapCommand(g_command);
        const ApduResponse plain = channel.UnwrapResponse(answer);
        benchmark::DoNotOptimize(wrapped.data.data());
        benchmark::DoNotOptimize(plain.data.data());
    }
}

void Gen1Library(benchmark::State& state)
{
    Library<EidSecureChannel>(state, Gen1Enc, Gen1Mac, Gen1Ssc, g_gen1Answer);
}

void Gen2Library(benchmark::State& state)
{
    Library<EidGen2SecureChannel>(state, Gen2Enc, Gen2Mac, Gen2Ssc, g_gen2Answer);
}

// --- The same cryptography, bare.

struct Gen1Bare {
    DES_key_schedule e1, e2, m1, m2;

    Gen1Bare()
    {
        DES_cblock k;
        const auto set = [&k](const std::uint8_t* key, DES_key_schedule& s) {
            std::memcpy(k, key, 8);
            DES_set_key_unchecked(&k, &s);
        };
        set(Gen1Enc.data(), e1);
        set(Gen1Enc.data() + 8, e2);
        set(Gen1Mac.data(), m1);
        set(Gen1Mac.data() + 8, m2);
    }

    // Retail MAC of a buffer already padded to whole blocks.
    void Mac(const std::uint8_t* in, std::size_t n, std::uint8_t* scratch, DES_cblock& out)
    {
        DES_cblock iv = {};
        DES_ncbc_encrypt(in, scratch, static_cast<long>(n), &m1, &iv, DES_ENCRYPT);
        DES_ecb_encrypt(&iv, &out, &m2, DES_DECRYPT);
        DES_ecb_encrypt(&out, &out, &m1, DES_ENCRYPT);
    }
};

void Gen1Bare_(benchmark::State& state)
{
    Gen1Bare b;
    std::uint8_t macInput[512];
    std::uint8_t scratch[512];
    std::uint8_t wire[300];
    std::uint8_t plain[256];
    const bytes& answer = g_gen1Answer.data;
    for (auto _ : state) {
        // Wrap: counter + 1, header block, DO 87 with the encrypted padded data, DO 97, MAC.
        std::uint8_t ssc[8];
        std::memcpy(ssc, Gen1Ssc.data(), 8);
        ++ssc[7];
        std::uint8_t* p = wire;
        *p++ = 0x87, *p++ = 0x81, *p++ = 0xE9, *p++ = 0x01;
        std::memcpy(p, g_command.data.data(), Plain);
        p[Plain] = 0x80;
        DES_cblock iv = {};
        DES_ede2_cbc_encrypt(p, p, 232, &b.e1, &b.e2, &iv, DES_ENCRYPT);
        p += 232;
        *p++ = 0x97, *p++ = 0x01, *p++ = 0x00;
        const std::size_t objects = static_cast<std::size_t>(p - wire);
        std::uint8_t* m = macInput;
        std::memcpy(m, ssc, 8);
        const std::uint8_t header[8] = {0x0C, 0xD6, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00};
        std::memcpy(m + 8, header, 8);
        std::memcpy(m + 16, wire, objects);
        std::size_t n = 16 + objects;
        m[n++] = 0x80;
        while (n % 8 != 0)
            m[n++] = 0x00;
        DES_cblock mac;
        b.Mac(m, n, scratch, mac);
        *p++ = 0x8E, *p++ = 0x08;
        std::memcpy(p, mac, 8);

        // Unwrap: counter + 1, MAC over the objects, decrypt, drop the padding.
        ++ssc[7];
        std::memcpy(m, ssc, 8);
        const std::size_t covered = answer.size() - 10;
        std::memcpy(m + 8, answer.data(), covered);
        n = 8 + covered;
        m[n++] = 0x80;
        while (n % 8 != 0)
            m[n++] = 0x00;
        b.Mac(m, n, scratch, mac);
        if (CRYPTO_memcmp(mac, answer.data() + answer.size() - 8, 8) != 0)
            state.SkipWithError("bare gen1 MAC");
        std::memcpy(plain, answer.data() + 4, 232);
        DES_cblock iv2 = {};
        DES_ede2_cbc_encrypt(plain, plain, 232, &b.e1, &b.e2, &iv2, DES_DECRYPT);
        std::size_t length = 232;
        while (length > 0 && plain[length - 1] == 0x00)
            --length;
        benchmark::DoNotOptimize(length);
        benchmark::DoNotOptimize(wire[0]);
    }
}

struct Gen2Bare {
    EVP_CIPHER_CTX* ecb = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
    EVP_MAC* cmac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX* mac = EVP_MAC_CTX_new(cmac);

    Gen2Bare()
    {
        EVP_EncryptInit_ex2(ecb, EVP_aes_256_ecb(), Gen2Enc.data(), nullptr, nullptr);
        EVP_EncryptInit_ex2(enc, EVP_aes_256_cbc(), Gen2Enc.data(), nullptr, nullptr);
        EVP_DecryptInit_ex2(dec, EVP_aes_256_cbc(), Gen2Enc.data(), nullptr, nullptr);
        for (auto* c : {ecb, enc, dec})
            EVP_CIPHER_CTX_set_padding(c, 0);
        char name[] = "AES-256-CBC";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, name, 0),
                                     OSSL_PARAM_construct_end()};
        EVP_MAC_init(mac, Gen2Mac.data(), Gen2Mac.size(), params);
    }
    ~Gen2Bare()
    {
        EVP_MAC_CTX_free(mac);
        EVP_MAC_free(cmac);
        for (auto* c : {ecb, enc, dec})
            EVP_CIPHER_CTX_free(c);
    }
    void Cmac(const std::uint8_t* in, std::size_t n, std::uint8_t* out)
    {
        std::size_t written = 0;
        EVP_MAC_init(mac, nullptr, 0, nullptr);
        EVP_MAC_update(mac, in, n);
        EVP_MAC_final(mac, out, &written, 16);
    }
};

void Gen2Bare_(benchmark::State& state)
{
    Gen2Bare b;
    std::uint8_t macInput[512];
    std::uint8_t wire[300];
    std::uint8_t plain[256];
    const bytes& answer = g_gen2Answer.data;
    int n1 = 0;
    for (auto _ : state) {
        // Wrap: counter + 1, IV = AES(counter), DO 87, DO 97, CMAC over counter, header and objects.
        std::uint8_t ssc[16];
        std::memcpy(ssc, Gen2Ssc.data(), 16);
        ++ssc[15];
        std::uint8_t iv[16];
        EVP_EncryptUpdate(b.ecb, iv, &n1, ssc, 16);
        std::uint8_t* p = wire;
        *p++ = 0x00, *p++ = 0x01, *p++ = 0x01;
        std::uint8_t* objects = p;
        *p++ = 0x87, *p++ = 0x81, *p++ = 0xF1, *p++ = 0x01;
        std::memcpy(p, g_command.data.data(), Plain);
        p[Plain] = 0x80;
        std::memset(p + Plain + 1, 0, 240 - Plain - 1);
        EVP_EncryptInit_ex2(b.enc, nullptr, nullptr, iv, nullptr);
        EVP_EncryptUpdate(b.enc, p, &n1, p, 240);
        p += 240;
        *p++ = 0x97, *p++ = 0x01, *p++ = 0x00;
        const std::size_t covered = static_cast<std::size_t>(p - objects);
        std::memcpy(macInput, ssc, 16);
        const std::uint8_t header[16] = {0x0C, 0xD6, 0x00, 0x00, 0x80};
        std::memcpy(macInput + 16, header, 16);
        std::memcpy(macInput + 32, objects, covered);
        std::size_t n = 32 + covered;
        macInput[n++] = 0x80;
        while (n % 16 != 0)
            macInput[n++] = 0x00;
        std::uint8_t mac[16];
        b.Cmac(macInput, n, mac);
        *p++ = 0x8E, *p++ = 0x08;
        std::memcpy(p, mac, 8);
        p += 8;
        *p++ = 0x00, *p++ = 0x00;

        // Unwrap: counter + 1, CMAC over counter and objects, IV, decrypt, drop the padding.
        ++ssc[15];
        const std::size_t macAt = answer.size() - 10;
        std::memcpy(macInput, ssc, 16);
        std::memcpy(macInput + 16, answer.data(), macAt);
        n = 16 + macAt;
        macInput[n++] = 0x80;
        while (n % 16 != 0)
            macInput[n++] = 0x00;
        b.Cmac(macInput, n, mac);
        if (CRYPTO_memcmp(mac, answer.data() + macAt + 2, 8) != 0)
            state.SkipWithError("bare gen2 MAC");
        EVP_EncryptUpdate(b.ecb, iv, &n1, ssc, 16);
        std::memcpy(plain, answer.data() + 4, 240);
        EVP_DecryptInit_ex2(b.dec, nullptr, nullptr, iv, nullptr);
        EVP_DecryptUpdate(b.dec, plain, &n1, plain, 240);
        std::size_t length = 240;
        while (length > 0 && plain[length - 1] == 0x00)
            --length;
        benchmark::DoNotOptimize(length);
        benchmark::DoNotOptimize(wire[0]);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    MakeInputs();
    // Alternating rounds, so drift of the machine hits both sides alike.
    constexpr int rounds = 5;
    for (int round = 0; round < rounds; ++round) {
        benchmark::RegisterBenchmark("Gen1Bare", Gen1Bare_)->MinTime(0.2)->UseRealTime();
        benchmark::RegisterBenchmark("Gen1Channel", Gen1Library)->MinTime(0.2)->UseRealTime();
        benchmark::RegisterBenchmark("Gen2Bare", Gen2Bare_)->MinTime(0.2)->UseRealTime();
        benchmark::RegisterBenchmark("Gen2Channel", Gen2Library)->MinTime(0.2)->UseRealTime();
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nWrap + unwrap of a %zu-byte command and answer (median of %d runs):\n", Plain, rounds);
    for (const char* generation : {"Gen1", "Gen2"}) {
        const double bare = reporter.Median(std::string(generation) + "Bare");
        const double channel = reporter.Median(std::string(generation) + "Channel");
        std::printf("  %s: bare OpenSSL %.0f/s, library channel %.0f/s, ratio %.3f\n", generation, 1e9 / bare,
                    1e9 / channel, bare / channel);
    }
    benchmark::Shutdown();
    return 0;
}
