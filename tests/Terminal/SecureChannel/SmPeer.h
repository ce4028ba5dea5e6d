#pragma once

// The card's side of secure messaging, written straight on OpenSSL's EVP
// interface (not on the card library's helpers), so the library's channels
// are checked against an implementation of their own: it opens wrapped
// commands and protects answers for both card generations.

#include "Terminal/Apdu/ApduCommand.h"
#include "Terminal/Apdu/ApduResponse.h"
#include "Terminal/Foundation/Conversions.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace SmPeer {

using Dov::Ziruvorozo::Terminal::ApduCommand;
using Dov::Ziruvorozo::Terminal::ApduResponse;
using Dov::Ziruvorozo::Terminal::bytes;

inline bytes Cipher(const char* name, const bytes& key, const bytes& iv, const bytes& data, bool encrypt)
{
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(EVP_CIPHER_fetch(nullptr, name, nullptr),
                                                                    &EVP_CIPHER_free);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    bytes out(data.size() + 32);
    int n1 = 0;
    int n2 = 0;
    if (!cipher || !ctx
        || EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0,
                              nullptr) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1
        || EVP_CipherUpdate(ctx.get(), out.data(), &n1, data.data(), static_cast<int>(data.size())) != 1
        || EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1)
        throw std::runtime_error(std::string("peer cipher failed: ") + name);
    out.resize(static_cast<std::size_t>(n1 + n2));
    return out;
}

inline bytes PadM2(bytes data, std::size_t block)
{
    data.push_back(0x80);
    while (data.size() % block != 0)
        data.push_back(0x00);
    return data;
}

inline bytes Cat(bytes a, const bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline bytes Part(const bytes& from, std::size_t begin, std::size_t length)
{
    return bytes(from.begin() + begin, from.begin() + begin + length);
}

// Big-endian +1 with carry.
inline void Increment(bytes& counter)
{
    for (std::size_t i = counter.size(); i > 0; --i)
        if (++counter[i - 1] != 0)
            break;
}

// Two-key triple DES, CBC, zero IV, no padding.
inline bytes Des3(const bytes& key16, const bytes& data, bool encrypt)
{
    return Cipher("DES-EDE-CBC", key16, bytes(8, 0), data, encrypt);
}

// Single DES of one block, as two-key EDE with both halves equal.
inline bytes Des1(const bytes& key8, const bytes& block, bool encrypt)
{
    return Cipher("DES-EDE-ECB", Cat(key8, key8), {}, block, encrypt);
}

// ISO/IEC 9797-1 MAC algorithm 3 with padding method 2 over ssc || data.
inline bytes RetailMac(const bytes& key16, const bytes& ssc, const bytes& data)
{
    const bytes k1 = Part(key16, 0, 8);
    const bytes k2 = Part(key16, 8, 8);
    const bytes input = PadM2(Cat(ssc, data), 8);
    bytes h(8, 0);
    for (std::size_t i = 0; i < input.size(); i += 8) {
        for (std::size_t j = 0; j < 8; ++j)
            h[j] ^= input[i + j];
        h = Des1(k1, h, true);
    }
    return Des1(k1, Des1(k2, h, false), true);
}

inline const char* AesName(const bytes& key, bool ecb)
{
    if (key.size() == 16)
        return ecb ? "AES-128-ECB" : "AES-128-CBC";
    return ecb ? "AES-256-ECB" : "AES-256-CBC";
}

inline bytes Aes(const bytes& key, const bytes& iv, const bytes& data, bool encrypt)
{
    return Cipher(AesName(key, false), key, iv, data, encrypt);
}

inline bytes AesBlock(const bytes& key, const bytes& block)
{
    return Cipher(AesName(key, true), key, {}, block, true);
}

inline bytes Cmac(const bytes& key, const bytes& data)
{
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "CMAC", nullptr), &EVP_MAC_free);
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac.get()), &EVP_MAC_CTX_free);
    std::string name = AesName(key, false);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, name.data(), 0),
                           OSSL_PARAM_construct_end()};
    bytes out(16);
    std::size_t length = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1
        || EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1
        || EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) != 1)
        throw std::runtime_error("peer CMAC failed");
    return out;
}

// BER length as the channels write it.
inline bytes Length(std::size_t n)
{
    if (n > 0xFF)
        return {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    if (n > 0x7F)
        return {0x81, static_cast<std::uint8_t>(n)};
    return {static_cast<std::uint8_t>(n)};
}

// A wrapped command as the card sees it.
struct Opened {
    bool macOk = false;
    bool hasData = false;
    bytes data; // plain
    std::uint8_t le = 0;
};

// Reads the objects of a protected command body (after Lc): 85/87, 97, 8E.
struct BodyObjects {
    std::uint8_t dataTag = 0;
    bytes dataObject; // whole TLV
    bytes cryptogram;
    bytes leObject;   // whole TLV
    bytes mac;
};

inline BodyObjects ReadBody(const bytes& body)
{
    BodyObjects o;
    std::size_t pos = 0;
    while (pos < body.size()) {
        const std::size_t start = pos;
        const std::uint8_t tag = body.at(pos++);
        std::size_t n = body.at(pos++);
        if (n == 0x81) {
            n = body.at(pos++);
        } else if (n == 0x82) {
            n = static_cast<std::size_t>(body.at(pos)) << 8 | body.at(pos + 1);
            pos += 2;
        }
        const bytes value = Part(body, pos, n);
        pos += n;
        const bytes whole = Part(body, start, pos - start);
        if (tag == 0x85 || tag == 0x87) {
            o.dataTag = tag;
            o.dataObject = whole;
            o.cryptogram = tag == 0x87 ? Part(value, 1, value.size() - 1) : value;
        } else if (tag == 0x97) {
            o.leObject = whole;
        } else if (tag == 0x8E) {
            o.mac = value;
        }
    }
    return o;
}

inline bool Unpad(bytes& plain)
{
    while (!plain.empty() && plain.back() == 0x00)
        plain.pop_back();
    if (plain.empty() || plain.back() != 0x80)
        return false;
    plain.pop_back();
    return true;
}

// First-generation card side: 3DES-CBC zero IV, retail MAC over the 8-byte SSC.
class Gen1Card {
public:
    Gen1Card(bytes kEnc, bytes kMac, bytes ssc) : kEnc(std::move(kEnc)), kMac(std::move(kMac)), ssc(std::move(ssc)) {}

    Opened Open(const ApduCommand& wrapped)
    {
        const BodyObjects o = ReadBody(wrapped.data);
        Increment(ssc);
        const bytes header = {wrapped.cla, wrapped.ins, wrapped.p1, wrapped.p2, 0x80, 0, 0, 0};
        Opened out;
        out.macOk = RetailMac(kMac, ssc, Cat(Cat(header, o.dataObject), o.leObject)) == o.mac;
        out.le = o.leObject.size() == 3 ? o.leObject[2] : 0;
        if (!o.cryptogram.empty()) {
            out.hasData = true;
            out.data = Des3(kEnc, o.cryptogram, false);
            if (!Unpad(out.data))
                throw std::runtime_error("gen1 peer: bad command padding");
        }
        return out;
    }

    // DO 87 (or 85) with the data, DO 99 with the status word, DO 8E.
    ApduResponse Protect(const bytes& data, std::uint16_t sw, bool odd = false)
    {
        bytes objects;
        if (!data.empty()) {
            const bytes cryptogram = Des3(kEnc, PadM2(data, 8), true);
            objects.push_back(odd ? 0x85 : 0x87);
            objects = Cat(objects, Length(cryptogram.size() + (odd ? 0 : 1)));
            if (!odd)
                objects.push_back(0x01);
            objects = Cat(objects, cryptogram);
        }
        objects = Cat(objects, {0x99, 0x02, static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw)});
        return Seal(objects, sw);
    }

    // Closes given objects with DO 8E under the next SSC.
    ApduResponse Seal(const bytes& objects, std::uint16_t sw)
    {
        Increment(ssc);
        ApduResponse r;
        r.sw = sw;
        r.data = Cat(Cat(objects, {0x8E, 0x08}), RetailMac(kMac, ssc, objects));
        return r;
    }

    bytes kEnc;
    bytes kMac;
    bytes ssc;
};

// Second-generation card side: AES-CBC with IV = AES(SSC), CMAC cut to 8 bytes.
class Gen2Card {
public:
    Gen2Card(bytes kEnc, bytes kMac, bytes ssc) : kEnc(std::move(kEnc)), kMac(std::move(kMac)), ssc(std::move(ssc)) {}

    // `wrapped` is the raw command: its data hold Lc, the objects and Le.
    Opened Open(const ApduCommand& wrapped)
    {
        const bytes& raw = wrapped.data;
        const bool extended = raw.at(0) == 0x00 && raw.size() > 3;
        const std::size_t lcSize = extended ? 3 : 1;
        const std::size_t n = extended ? (static_cast<std::size_t>(raw[1]) << 8 | raw[2]) : raw[0];
        const std::size_t leSize = extended ? 2 : 1;
        if (raw.size() != lcSize + n + leSize)
            throw std::runtime_error("gen2 peer: body length does not match Lc");
        const BodyObjects o = ReadBody(Part(raw, lcSize, n));
        Increment(ssc);
        bytes header = {wrapped.cla, wrapped.ins, wrapped.p1, wrapped.p2, 0x80};
        header.resize(16, 0x00);
        const bytes input = PadM2(Cat(Cat(Cat(ssc, header), o.dataObject), o.leObject), 16);
        Opened out;
        out.macOk = Part(Cmac(kMac, input), 0, 8) == o.mac;
        out.le = o.leObject.size() == 3 ? o.leObject[2] : 0;
        if (!o.cryptogram.empty()) {
            out.hasData = true;
            out.data = Aes(kEnc, AesBlock(kEnc, ssc), o.cryptogram, false);
            if (!Unpad(out.data))
                throw std::runtime_error("gen2 peer: bad command padding");
        }
        return out;
    }

    ApduResponse Protect(const bytes& data, std::uint16_t sw, bool odd = false, bool withStatus = true)
    {
        Increment(ssc);
        bytes objects;
        if (!data.empty()) {
            const bytes cryptogram = Aes(kEnc, AesBlock(kEnc, ssc), PadM2(data, 16), true);
            objects.push_back(odd ? 0x85 : 0x87);
            objects = Cat(objects, Length(cryptogram.size() + (odd ? 0 : 1)));
            if (!odd)
                objects.push_back(0x01);
            objects = Cat(objects, cryptogram);
        }
        if (withStatus)
            objects = Cat(objects, {0x99, 0x02, static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw)});
        ApduResponse r;
        r.sw = sw;
        r.data = Cat(Cat(objects, {0x8E, 0x08}), MacOver(objects));
        return r;
    }

    // Closes given objects with DO 8E under the next SSC.
    ApduResponse Seal(const bytes& objects, std::uint16_t sw)
    {
        Increment(ssc);
        ApduResponse r;
        r.sw = sw;
        r.data = Cat(Cat(objects, {0x8E, 0x08}), MacOver(objects));
        return r;
    }

    // A plaintext (padded or not, as the caller wants) encrypted for the next answer.
    bytes NextCryptogram(const bytes& plain) const
    {
        bytes next = ssc;
        Increment(next);
        return Aes(kEnc, AesBlock(kEnc, next), plain, true);
    }

    // The 8-byte MAC of objects under the current SSC.
    bytes MacOver(const bytes& objects) const { return Part(Cmac(kMac, PadM2(Cat(ssc, objects), 16)), 0, 8); }

    bytes kEnc;
    bytes kMac;
    bytes ssc;
};

} // namespace SmPeer
