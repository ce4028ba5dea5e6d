/*
 * Wraps OpenSSL 3 EVP calls for the virtual card's key operations. These are raw PKCS#1 v1.5 RSA
 * signing and decryption, ECDSA signing returned as fixed-width r followed by s, and ECDH
 * derivation. It also rebuilds RSA keys from CRT parts or from a modulus and exponent, reads
 * public parts, and generates keys. Where a checked OpenSSL call fails, the error queue is cleared
 * and the function returns nullopt or an empty KeyHandle; the two generators throw instead. A
 * KeyHandle releases its EVP_PKEY through EVP_PKEY_free.
 */
#include "tests/vcard/CardCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace Dov::Ziruvorozo::Terminal::Vcard {

namespace {

using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using BnCtxPtr = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

// A context bound to the key, using the default library context and no property query.
CtxPtr ContextFor(const KeyHandle& key)
{
    return CtxPtr(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
}

BnPtr Bn(const Bytes& b)
{
    return BnPtr(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr), BN_free);
}

// With a width, pads on the left with zeros to a fixed length; without one, writes the minimal
// big-endian bytes. Example: r = 0x01 at width 32 gives 31 zero bytes followed by 01. A zero with
// no width gives an empty vector.
Bytes BnBytes(const BIGNUM* bn, int width = 0)
{
    int n = width > 0 ? width : BN_num_bytes(bn);
    Bytes out(static_cast<std::size_t>(n));
    if (width > 0)
        BN_bn2binpad(bn, out.data(), width);
    else
        BN_bn2bin(bn, out.data());
    return out;
}

// An empty string when the key reports no group name, as happens for RSA keys.
std::string GroupName(const KeyHandle& key)
{
    char name[64] = {0};
    std::size_t len = 0;
    if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof(name), &len) != 1)
        return {};
    return std::string(name, len);
}

// Builds a key from the parameters collected in `bld`. The selection chooses a public-only key or
// a key pair.
KeyHandle FromData(const char* type, OSSL_PARAM_BLD* bld, int selection)
{
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld), OSSL_PARAM_free);
    CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1
        || EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1) {
        ERR_clear_error();
        return {};
    }
    return KeyHandle(key, EVP_PKEY_free);
}

} // namespace

bool IsRsa(const KeyHandle& key) { return key && EVP_PKEY_is_a(key.get(), "RSA"); }
bool IsEc(const KeyHandle& key) { return key && EVP_PKEY_is_a(key.get(), "EC"); }

// Bits rounded up to whole bytes: a 2048-bit RSA key gives 256, and a 521-bit EC key gives 66.
std::uint16_t KeySizeBytes(const KeyHandle& key)
{
    if (!key)
        return 0;
    return static_cast<std::uint16_t>((EVP_PKEY_get_bits(key.get()) + 7) / 8);
}

// No digest is set on the context, so the input is padded and signed as given; any DigestInfo must
// already be in it. The first sign call only asks for the output size.
std::optional<Bytes> RsaSignRaw(const KeyHandle& key, const Bytes& input)
{
    if (!IsRsa(key))
        return std::nullopt;
    auto ctx = ContextFor(key);
    std::size_t len = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_sign(ctx.get(), nullptr, &len, input.data(), input.size()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    Bytes out(len);
    if (EVP_PKEY_sign(ctx.get(), out.data(), &len, input.data(), input.size()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

std::optional<Bytes> RsaDecrypt(const KeyHandle& key, const Bytes& cryptogram)
{
    // The cryptogram must be exactly as long as the modulus.
    if (!IsRsa(key) || cryptogram.size() != KeySizeBytes(key))
        return std::nullopt;
    auto ctx = ContextFor(key);
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    // Newer OpenSSL hides bad padding behind random output; a card reports it.
    EVP_PKEY_CTX_ctrl_str(ctx.get(), "rsa_pkcs1_implicit_rejection", "0");
    ERR_clear_error();
    std::size_t len = cryptogram.size();
    Bytes out(len);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &len, cryptogram.data(), cryptogram.size()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

// OpenSSL returns a DER signature, which is unpacked into r and s. Each is padded to KeySizeBytes,
// so a P-256 key yields 64 bytes.
std::optional<Bytes> EcdsaSignHash(const KeyHandle& key, const Bytes& hash)
{
    if (!IsEc(key) || hash.empty())
        return std::nullopt;
    auto ctx = ContextFor(key);
    std::size_t len = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_sign(ctx.get(), nullptr, &len, hash.data(), hash.size()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    Bytes der(len);
    if (EVP_PKEY_sign(ctx.get(), der.data(), &len, hash.data(), hash.size()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    const unsigned char* p = der.data();
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)), ECDSA_SIG_free);
    if (!sig)
        return std::nullopt;
    int width = KeySizeBytes(key);
    Bytes out = BnBytes(ECDSA_SIG_get0_r(sig.get()), width);
    Bytes s = BnBytes(ECDSA_SIG_get0_s(sig.get()), width);
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

// The peer point is turned into a public key on this key's group. The final 1 in the set-peer call
// asks OpenSSL to validate it, and any point the library rejects gives nullopt.
std::optional<Bytes> EcdhDerive(const KeyHandle& key, const Bytes& peerPoint)
{
    if (!IsEc(key) || peerPoint.empty())
        return std::nullopt;
    auto group = GroupName(key);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group.c_str(), 0);
    OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, peerPoint.data(), peerPoint.size());
    auto peer = FromData("EC", bld.get(), EVP_PKEY_PUBLIC_KEY);
    if (!peer)
        return std::nullopt;
    auto ctx = ContextFor(key);
    std::size_t len = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 1) != 1
        || EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    Bytes out(len);
    if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

// Recovers the full key from the CRT parts. It computes n = p*q and lambda = lcm(p-1, q-1), picks
// e from 65537 or 3 by testing e*dp = 1 mod (p-1), and sets d = e^-1 mod lambda. Example: p=5,
// q=11, dp=3 gives lambda 20. 65537*3 mod 4 is 3, so 65537 is rejected; 3*3 mod 4 is 1, so e=3 and
// d=7.
KeyHandle RsaFromCrt(const Bytes& p, const Bytes& q, const Bytes& dp, const Bytes& dq, const Bytes& qInv)
{
    BnCtxPtr bctx(BN_CTX_new(), BN_CTX_free);
    auto bp = Bn(p), bq = Bn(q), bdp = Bn(dp), bdq = Bn(dq), bqi = Bn(qInv);
    BnPtr n(BN_new(), BN_free), p1(BN_dup(bp.get()), BN_free), q1(BN_dup(bq.get()), BN_free);
    BnPtr lcm(BN_new(), BN_free), gcd(BN_new(), BN_free), check(BN_new(), BN_free), e(BN_new(), BN_free);
    BN_mul(n.get(), bp.get(), bq.get(), bctx.get());
    BN_sub_word(p1.get(), 1);
    BN_sub_word(q1.get(), 1);
    BN_gcd(gcd.get(), p1.get(), q1.get(), bctx.get());
    BN_mul(lcm.get(), p1.get(), q1.get(), bctx.get());
    // Divides in place: lambda = (p-1)(q-1)/gcd.
    BN_div(lcm.get(), nullptr, lcm.get(), gcd.get(), bctx.get());
    bool found = false;
    for (unsigned long candidate : {65537UL, 3UL}) {
        BN_set_word(e.get(), candidate);
        BN_mod_mul(check.get(), e.get(), bdp.get(), p1.get(), bctx.get());
        if (BN_is_one(check.get())) {
            found = true;
            break;
        }
    }
    // Any public exponent other than these two gives an empty handle.
    if (!found)
        return {};
    BnPtr d(BN_mod_inverse(nullptr, e.get(), lcm.get(), bctx.get()), BN_free);
    if (!d)
        return {};
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get());
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get());
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, bp.get());
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, bq.get());
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, bdp.get());
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, bdq.get());
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, bqi.get());
    return FromData("RSA", bld.get(), EVP_PKEY_KEYPAIR);
}

KeyHandle RsaPublicFrom(const Bytes& modulus, const Bytes& exponent)
{
    auto n = Bn(modulus), e = Bn(exponent);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get());
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
    return FromData("RSA", bld.get(), EVP_PKEY_PUBLIC_KEY);
}

// Modulus and exponent as minimal big-endian bytes.
std::optional<RsaPublicParts> RsaParts(const KeyHandle& key)
{
    if (!IsRsa(key))
        return std::nullopt;
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n) != 1
        || EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e) != 1) {
        // Freeing a null BIGNUM does nothing, so this is correct whichever of the two reads
        // failed.
        BN_free(n);
        ERR_clear_error();
        return std::nullopt;
    }
    RsaPublicParts parts{BnBytes(n), BnBytes(e)};
    BN_free(n);
    BN_free(e);
    return parts;
}

std::optional<EcPublicParts> EcParts(const KeyHandle& key)
{
    if (!IsEc(key))
        return std::nullopt;
    // A group name may be a short name or a NIST name, so both lookups are tried before the curve
    // is built.
    int nid = OBJ_sn2nid(GroupName(key).c_str());
    if (nid == NID_undef)
        nid = EC_curve_nist2nid(GroupName(key).c_str());
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(nid), EC_GROUP_free);
    if (!group)
        return std::nullopt;
    BnCtxPtr bctx(BN_CTX_new(), BN_CTX_free);
    BnPtr p(BN_new(), BN_free), a(BN_new(), BN_free), b(BN_new(), BN_free);
    EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), bctx.get());
    // a and b are padded to the byte width of p, while order and cofactor stay minimal.
    int width = BN_num_bytes(p.get());
    EcPublicParts parts;
    parts.prime = BnBytes(p.get(), width);
    parts.a = BnBytes(a.get(), width);
    parts.b = BnBytes(b.get(), width);
    // The first call only measures the uncompressed generator; the second writes it.
    std::size_t len = EC_POINT_point2oct(group.get(), EC_GROUP_get0_generator(group.get()), POINT_CONVERSION_UNCOMPRESSED,
                                         nullptr, 0, bctx.get());
    parts.basePoint.resize(len);
    EC_POINT_point2oct(group.get(), EC_GROUP_get0_generator(group.get()), POINT_CONVERSION_UNCOMPRESSED,
                       parts.basePoint.data(), len, bctx.get());
    parts.order = BnBytes(EC_GROUP_get0_order(group.get()));
    parts.cofactor = BnBytes(EC_GROUP_get0_cofactor(group.get()));
    std::size_t pubLen = 0;
    // Again a size query first, then the public point is read into a buffer of that size.
    EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &pubLen);
    parts.publicPoint.resize(pubLen);
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, parts.publicPoint.data(), pubLen, &pubLen) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    return parts;
}

// Generation throws instead of returning an empty handle, so callers never receive a null key from
// here.
KeyHandle GenerateRsa(int bits)
{
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned int>(bits));
    if (key == nullptr)
        throw std::runtime_error("RSA key generation failed");
    return KeyHandle(key, EVP_PKEY_free);
}

KeyHandle GenerateEc(const char* curve)
{
    EVP_PKEY* key = EVP_EC_gen(curve);
    if (key == nullptr)
        throw std::runtime_error(std::string("EC key generation failed for ") + curve);
    return KeyHandle(key, EVP_PKEY_free);
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
