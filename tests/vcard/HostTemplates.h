#pragma once

// Test helpers: the data of CREATE FILE and PUT DATA laid out as the card
// library's command functions lay them out, written here apart from the
// library, so that the card's tests send what a configuration sends.

#include "tests/vcard/CardCrypto.h"
#include "tests/vcard/CardExchange.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Vcard::Testing {

inline Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes Ascii(const std::string& text) { return Bytes(text.begin(), text.end()); }

// 62 { 80 size, 88 short identifier (empty for none), 82 type, 83 identifier,
// A1 { 8C rules } }; a folder (type 38) gets neither 80 nor 88.
inline Bytes Fcp(std::uint16_t fid, std::uint8_t type, std::uint16_t size, std::uint8_t sfi, const std::string& rules)
{
    Bytes body;
    if (type == kTransparentEf) {
        AppendTlv(body, 0x80, {static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
        AppendTlv(body, 0x88, sfi != 0 ? Bytes{sfi} : Bytes{});
    }
    AppendTlv(body, 0x82, {type});
    AppendTlv(body, 0x83, {static_cast<std::uint8_t>(fid >> 8), static_cast<std::uint8_t>(fid)});
    AppendTlv(body, 0xA1, EncodeTlv(0x8C, BytesOfHex(rules)));
    return EncodeTlv(0x62, body);
}

// PUT DATA data: 70 { <object tag> { <template tag> { children } } }.
inline Bytes SdoTemplate(std::uint32_t objectTag, std::uint32_t templateTag, const Bytes& children)
{
    return EncodeTlv(0x70, EncodeTlv(objectTag, EncodeTlv(templateTag, children)));
}

inline Bytes Rules(const std::string& hex) { return EncodeTlv(0xA1, EncodeTlv(0x8C, BytesOfHex(hex))); }

inline Bytes PinCreation(std::uint8_t ref, std::uint8_t tries, std::uint8_t left, const std::string& rules,
                         const Bytes& creation)
{
    Bytes a5;
    for (std::size_t i = 0; i < creation.size(); ++i)
        AppendTlv(a5, static_cast<std::uint32_t>(i + 1), {creation[i]});
    Bytes a0 = Cat(Cat(Cat(EncodeTlv(0x9A, {tries}), EncodeTlv(0x9B, {left})), EncodeTlv(0x9C, {0xFF, 0x00})),
                   EncodeTlv(0x9D, {0xFF, 0x00}));
    return SdoTemplate(0xBF8100u | ref, 0xA0, Cat(Cat(a0, Rules(rules)), EncodeTlv(0xA5, a5)));
}

inline Bytes PinContent(std::uint8_t ref, std::optional<std::uint8_t> maxLength, std::optional<std::uint8_t> minLength,
                        const std::optional<Bytes>& value)
{
    Bytes parts;
    if (maxLength)
        AppendTlv(parts, 0x80, {*maxLength});
    if (minLength)
        AppendTlv(parts, 0x81, {*minLength});
    if (value)
        AppendTlv(parts, 0x82, *value);
    return SdoTemplate(0xBF8100u | ref, 0x7F41, parts);
}

inline Bytes Word(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }

inline Bytes PrivateKeyCreation(std::uint8_t ref, std::uint8_t kind, const std::string& rules, std::uint16_t size)
{
    return SdoTemplate(0xBF9000u | ref, 0xA0, Cat(Cat(EncodeTlv(0x9E, {kind}), Rules(rules)), EncodeTlv(0x80, Word(size))));
}

// The five CRT components of an RSA key, each padded to half the modulus as
// the library writes them: p, q, q^-1 mod p, d mod (p-1), d mod (q-1).
inline Bytes PrivateKeyComponents(const KeyHandle& key)
{
    const int half = KeySizeBytes(key) / 2;
    Bytes parts;
    const std::pair<std::uint32_t, const char*> names[] = {
        {0x92, OSSL_PKEY_PARAM_RSA_FACTOR1},      {0x93, OSSL_PKEY_PARAM_RSA_FACTOR2},
        {0x94, OSSL_PKEY_PARAM_RSA_COEFFICIENT1}, {0x95, OSSL_PKEY_PARAM_RSA_EXPONENT1},
        {0x96, OSSL_PKEY_PARAM_RSA_EXPONENT2}};
    for (const auto& [tag, name] : names) {
        BIGNUM* bn = nullptr;
        EVP_PKEY_get_bn_param(key.get(), name, &bn);
        Bytes value(static_cast<std::size_t>(half));
        BN_bn2binpad(bn, value.data(), half);
        BN_free(bn);
        AppendTlv(parts, tag, value);
    }
    return parts;
}

inline Bytes PublicKeyCreation(std::uint8_t ref, std::uint16_t size, const std::string& rules)
{
    return SdoTemplate(0xBFA000u | ref, 0xA0, Cat(EncodeTlv(0x80, Word(size)), Rules(rules)));
}

inline Bytes DeviceKeyCreation(std::uint8_t ref, const std::string& rules, std::uint16_t size)
{
    return SdoTemplate(0xBF8A00u | ref, 0xA0,
                       Cat(Cat(Cat(EncodeTlv(0x9A, {0}), EncodeTlv(0x9B, {0})), Rules(rules)), EncodeTlv(0x80, Word(size))));
}

inline Bytes DeviceKeyContent(std::uint8_t ref, const Bytes& mac, const Bytes& enc)
{
    return SdoTemplate(0xBF8A00u | ref, 0xA2, Cat(EncodeTlv(0x90, mac), EncodeTlv(0x91, enc)));
}

inline Bytes EnvironmentCreation(std::uint8_t ref, const Bytes& creation)
{
    return SdoTemplate(0xBFFB00u | ref, 0xA0, Cat(Rules("83FF2783FF2D"), EncodeTlv(0xA5, EncodeTlv(0x01, creation))));
}

inline Bytes EnvironmentContent(std::uint8_t ref, const Bytes& environment)
{
    return EncodeTlv(0x70, EncodeTlv(0xBFFB00u | ref, EncodeTlv(0x7B, environment)));
}

inline Answer PutData(VirtualCard& card, const Bytes& data) { return Exchange(card, "00DB3FFF", data); }

inline Answer GetData(VirtualCard& card, const std::string& headerList)
{
    return Exchange(card, "00CB3FFF", BytesOfHex(headerList));
}

inline Answer SelectPath(VirtualCard& card, const std::string& path, std::uint8_t p2 = 0x04)
{
    Tx(card, "00A4000C023F00");
    return TxData(card, "00A409" + HexOf({p2}), BytesOfHex(path));
}

// What the library's CreateFile sends: the MF, the parent folder when the
// path has one, then CREATE FILE.
inline Answer CreateFile(VirtualCard& card, const std::string& path, const Bytes& fcp)
{
    Tx(card, "00A4000C023F00");
    if (path.size() > 4)
        TxData(card, "00A40904", BytesOfHex(path.substr(0, path.size() - 4)));
    return TxData(card, "00E00000", fcp);
}

// What the library's DeleteFile sends: the file selected, then DELETE FILE.
inline Answer DeleteFile(VirtualCard& card, const std::string& path)
{
    const auto selected = SelectPath(card, path);
    if (selected.sw != 0x9000)
        return selected;
    return Tx(card, "00E4000000");
}

// What the library's UpdateFile sends: the file selected, then 255-byte parts.
inline Answer UpdateFile(VirtualCard& card, const std::string& path, const Bytes& content)
{
    auto a = SelectPath(card, path);
    for (std::size_t offset = 0; a.sw == 0x9000 && offset < content.size(); offset += 255) {
        const std::size_t n = std::min<std::size_t>(255, content.size() - offset);
        a = TxData(card, "00D6" + HexOf(Word(static_cast<std::uint16_t>(offset))),
                   Bytes(content.begin() + static_cast<std::ptrdiff_t>(offset),
                         content.begin() + static_cast<std::ptrdiff_t>(offset + n)));
    }
    return a;
}

// The lines of CardImageDifferences in one message.
inline std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "; ";
    return text;
}

inline Answer SetAppletStatus(VirtualCard& card, std::uint8_t status) { return TxData(card, "80800000", {status}); }

} // namespace Dov::Ziruvorozo::Terminal::Vcard::Testing
