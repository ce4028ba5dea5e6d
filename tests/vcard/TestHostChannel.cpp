/*
 * Plays the host side of secure messaging against the virtual card for tests. The constructor runs
 * the key exchange over the transport (MANAGE SECURITY ENVIRONMENT, GET CHALLENGE, MUTUAL
 * AUTHENTICATE), checks the card's token, and derives the session keys and starting counter. After
 * that, Wrap, WrapObjects and WrapUnpadded each move the counter once to build a protected
 * command, and Unwrap moves it once more to check the answer. Each command's answer must therefore
 * be unwrapped to stay in step with the card. Send ties these together and splits long data into
 * chained commands, while Exchange collects answers split by 61xx status words.
 */
#include "tests/vcard/TestHostChannel.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace Dov::Ziruvorozo::Terminal::Vcard {

namespace {

// Every failure on the host side throws, so a test stops at the first step that goes wrong.
[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error("test host: " + what);
}

std::string Hex4(std::uint16_t sw)
{
    static const char digits[] = "0123456789ABCDEF";
    // Four uppercase hex digits; for example, 0x6A88 gives "6A88".
    return {digits[sw >> 12], digits[(sw >> 8) & 15], digits[(sw >> 4) & 15], digits[sw & 15]};
}

Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Sub(const Bytes& a, std::size_t from, std::size_t length)
{
    // A range that runs past the answer's end throws instead of being read.
    if (from + length > a.size())
        Fail("answer too short");
    return Bytes(a.begin() + static_cast<std::ptrdiff_t>(from), a.begin() + static_cast<std::ptrdiff_t>(from + length));
}

Bytes Padded(Bytes data, std::size_t block)
{
    // ISO padding: 80 followed by zeros up to a block multiple, adding at least one byte. With
    // block 8, 8 bytes become 16 and 4 bytes become 8.
    data.push_back(0x80);
    data.resize((data.size() + block - 1) / block * block, 0x00);
    return data;
}

Bytes Unpadded(const Bytes& data)
{
    auto end = data.size();
    // Strips trailing zeros, then requires the 80 marker and drops it; data that is all zeros
    // throws.
    while (end > 0 && data[end - 1] == 0)
        --end;
    if (end == 0 || data[end - 1] != 0x80)
        Fail("answer cryptogram without padding");
    return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(end - 1));
}

// One cipher fetched by its name, no padding.
Bytes Evp(const char* name, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt)
{
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(EVP_CIPHER_fetch(nullptr, name, nullptr),
                                                                    EVP_CIPHER_free);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // Extra room beyond the input size; the resize below keeps only the bytes actually written.
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    // Padding is off, so the input must already be whole blocks, or the final step fails and this
    // throws. An empty IV passes null, which is how ECB is used.
    if (!cipher || !ctx
        || EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0,
                              nullptr) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1
        || EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1
        || EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m) != 1)
        Fail(std::string("cipher ") + name);
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

const char* AesName(const Bytes& key, bool cbc)
{
    // The key length picks the cipher: 16 bytes gives AES-128, and any other size gives AES-256.
    if (key.size() == 16)
        return cbc ? "AES-128-CBC" : "AES-128-ECB";
    return cbc ? "AES-256-CBC" : "AES-256-ECB";
}

// MAC algorithm 3 of ISO/IEC 9797-1 over padded data: single-DES CBC under
// K1 over all blocks but the last, then the last block through two-key
// triple DES (E K1, D K2, E K1).
Bytes RetailMac(const Bytes& key, const Bytes& padded)
{
    // Expects a 16-byte key and padded data of at least one 8-byte block.
    const Bytes k1(key.begin(), key.begin() + 8), k2(key.begin() + 8, key.end());
    Bytes chain(8, 0x00);
    if (padded.size() > 8) {
        Bytes head(padded.begin(), padded.end() - 8);
        // Triple DES with K1 used twice acts as single DES, and the last CBC block becomes the
        // chaining value. For 16 padded bytes, only the first block goes through here.
        Bytes cbc = Evp("DES-EDE-CBC", Cat(k1, k1), Bytes(8, 0x00), head, true);
        chain.assign(cbc.end() - 8, cbc.end());
    }
    // The last block is XORed into the chain, which stays zero when there is only one block.
    for (std::size_t i = 0; i < 8; ++i)
        chain[i] ^= padded[padded.size() - 8 + i];
    return Evp("DES-EDE-ECB", Cat(k1, k2), {}, chain, true);
}

Bytes Cmac(const Bytes& key, const Bytes& data)
{
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "CMAC", nullptr), EVP_MAC_free);
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac.get()), EVP_MAC_CTX_free);
    // The CMAC cipher matches the key length, and the output is the full 16-byte tag; callers cut
    // it where needed.
    std::string cipher = AesName(key, true);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher.data(), 0), OSSL_PARAM_construct_end()};
    Bytes out(16);
    std::size_t n = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1
        || EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1 || EVP_MAC_final(ctx.get(), out.data(), &n, 16) != 1)
        Fail("CMAC");
    return out;
}

Bytes Sha256(const Bytes& data)
{
    Bytes out(32);
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr) != 1)
        Fail("SHA-256");
    return out;
}

Bytes Random(std::size_t n)
{
    Bytes out(n);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1)
        Fail("random");
    return out;
}

Bytes Object(std::uint8_t tag, const Bytes& value)
{
    Bytes out{tag};
    // The length is in short form up to 127, 81 xx up to 255, and 82 xx xx above that; for
    // example, 200 bytes encode as 81 C8.
    if (value.size() > 255)
        out.insert(out.end(), {0x82, static_cast<std::uint8_t>(value.size() >> 8), static_cast<std::uint8_t>(value.size())});
    else if (value.size() > 127)
        out.insert(out.end(), {0x81, static_cast<std::uint8_t>(value.size())});
    else
        out.push_back(static_cast<std::uint8_t>(value.size()));
    return Cat(out, value);
}

// Reads one object at `pos`; the length in short form, 81 xx or 82 xx xx.
Bytes ReadObject(const Bytes& d, std::size_t& pos, std::uint8_t& tag)
{
    // Tags are one byte; the tag and the first length byte must both be present.
    if (pos + 2 > d.size())
        Fail("answer objects cut short");
    tag = d[pos++];
    std::size_t length = d[pos++];
    // Only 81 and 82 start a long length; for example, 82 01 00 gives 256.
    if (length == 0x81 || length == 0x82) {
        const std::size_t bytes = length - 0x80;
        if (pos + bytes > d.size())
            Fail("answer objects cut short");
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            length = length << 8 | d[pos++];
    }
    Bytes value = Sub(d, pos, length);
    pos += length;
    return value;
}

} // namespace

TestHostChannel::TestHostChannel(Transport transport, int generation, std::uint8_t keyRef, const ChannelKeyPair& cardKey,
                                 const Bytes& serialNumber)
    : transport_(std::move(transport)), generation_(generation)
{
    // r is the challenge length: 16 in the second generation, 8 in the first.
    const bool aes = generation_ >= 2;
    const std::size_t r = aes ? 16 : 8;
    auto step = [this](const char* name, const Bytes& apdu) {
        auto a = Exchange(apdu);
        if (a.sw != 0x9000)
            Fail(std::string(name) + " answered " + Hex4(a.sw));
        return a.data;
    };
    // Both forms name keyRef; the second-generation form also carries a byte chosen by whether the
    // card's encryption key is 16 bytes.
    Bytes mse = aes ? Bytes{0x00, 0x22, 0xC1, 0xA4, 0x09, 0x80, 0x04, 0xFF, 0x40, 0x10,
                            static_cast<std::uint8_t>(cardKey.enc.size() == 16 ? 0x4C : 0x8C), 0x83, 0x01, keyRef, 0x09}
                    : Bytes{0x00, 0x22, 0xC1, 0xA4, 0x06, 0x80, 0x01, 0x8C, 0x83, 0x01, keyRef, 0x00};
    step("MANAGE SECURITY ENVIRONMENT", mse);
    const Bytes rndIcc = step("GET CHALLENGE", {0x00, 0x84, 0x00, 0x00, static_cast<std::uint8_t>(r)});
    // Only the last 8 bytes of the serial number are used, and the card token must echo them.
    const Bytes snIcc(serialNumber.end() - 8, serialNumber.end());
    const Bytes rndIfd = Random(r), snIfd = Random(8), kIfd = Random(32);

    // Token layout: host challenge, host serial, card challenge, card serial, then 32 bytes of
    // host key material. That is 80 bytes for r = 16 and 64 for r = 8, both whole blocks, so no
    // padding is needed.
    const Bytes token = Cat(Cat(Cat(Cat(rndIfd, snIfd), rndIcc), snIcc), kIfd);
    const Bytes data = ProtectToken(generation_, cardKey, token);
    Bytes authenticate{0x00, 0x82, 0x00, 0x00, static_cast<std::uint8_t>(data.size())};
    authenticate = Cat(authenticate, data);
    // Le equals the data length, because the card's answer has the same size: a cryptogram plus a
    // MAC.
    authenticate.push_back(static_cast<std::uint8_t>(data.size()));
    const Bytes answer = step("MUTUAL AUTHENTICATE", authenticate);

    const std::size_t tokenLength = token.size();
    // The card answers with its own cryptogram of the token's length plus a MAC: 16 bytes of CMAC
    // or 8 of retail MAC, as ProtectToken builds.
    if (answer.size() != tokenLength + (aes ? 16 : 8))
        Fail("MUTUAL AUTHENTICATE answer of the wrong length");
    const Bytes cardCryptogram = Sub(answer, 0, tokenLength);
    const Bytes cardMac = Sub(answer, tokenLength, answer.size() - tokenLength);
    // The MAC is checked before anything is decrypted.
    const Bytes expected = aes ? Cmac(cardKey.mac, cardCryptogram) : RetailMac(cardKey.mac, Padded(cardCryptogram, 8));
    if (expected != cardMac)
        Fail("card token MAC differs");
    const Bytes cardToken = aes ? Evp(AesName(cardKey.enc, true), cardKey.enc, Bytes(16, 0x00), cardCryptogram, false)
                                : Evp("DES-EDE-CBC", cardKey.enc, Bytes(8, 0x00), cardCryptogram, false);
    // The card token swaps the pairs: card challenge, card serial, host challenge, host serial,
    // then its own 32 key bytes at the end.
    if (Sub(cardToken, 0, r) != rndIcc || Sub(cardToken, r, 8) != snIcc || Sub(cardToken, r + 8, r) != rndIfd
        || Sub(cardToken, 2 * r + 8, 8) != snIfd)
        Fail("card token does not echo the challenges");
    // The shared secret is the card's 32 key bytes XORed with the host's.
    Bytes k = Sub(cardToken, tokenLength - 32, 32);
    for (std::size_t i = 0; i < 32; ++i)
        k[i] ^= kIfd[i];
    // Each key is SHA-256 of the secret followed by counter 1 (encryption) or 2 (MAC). It is cut
    // to the card key's size for AES, or to 16 bytes for two-key triple DES.
    enc_ = Sub(Sha256(Cat(k, {0, 0, 0, 1})), 0, aes ? cardKey.enc.size() : 16);
    mac_ = Sub(Sha256(Cat(k, {0, 0, 0, 2})), 0, aes ? cardKey.mac.size() : 16);
    // The counter is the second half of each challenge, the card's first: 4 + 4 bytes in the first
    // generation and 8 + 8 in the second, matching the sizes SmSession checks.
    ssc_ = Cat(Sub(rndIcc, r / 2, r / 2), Sub(rndIfd, r / 2, r / 2));
}

Bytes TestHostChannel::ProtectToken(int generation, const ChannelKeyPair& cardKey, const Bytes& token)
{
    if (generation >= 2) {
        Bytes cryptogram = Evp(AesName(cardKey.enc, true), cardKey.enc, Bytes(16, 0x00), token, true);
        // The second generation uses AES-CBC with a zero IV and appends the full CMAC; the first
        // uses triple-DES CBC and appends the retail MAC over the padded cryptogram.
        return Cat(cryptogram, Cmac(cardKey.mac, cryptogram));
    }
    Bytes cryptogram = Evp("DES-EDE-CBC", cardKey.enc, Bytes(8, 0x00), token, true);
    return Cat(cryptogram, RetailMac(cardKey.mac, Padded(cryptogram, 8)));
}

void TestHostChannel::Increment()
{
    // Big-endian with carry, the same step the card takes, so both counters stay equal.
    for (auto i = ssc_.size(); i-- > 0;)
        if (++ssc_[i] != 0)
            break;
}

Bytes TestHostChannel::Mac(const Bytes& input) const
{
    Bytes whole = Cat(ssc_, input);
    // The counter comes first, then everything is padded to the block; the CMAC or retail MAC is
    // then cut to 8 bytes.
    Bytes full = generation_ >= 2 ? Cmac(mac_, Padded(whole, 16)) : RetailMac(mac_, Padded(whole, 8));
    full.resize(8);
    return full;
}

Bytes TestHostChannel::Cipher(const Bytes& data, bool encrypt) const
{
    if (generation_ >= 2)
        return Evp(AesName(enc_, true), enc_, Evp(AesName(enc_, false), enc_, {}, ssc_, true), data, encrypt);
    return Evp("DES-EDE-CBC", enc_, Bytes(8, 0x00), data, encrypt);
}

Bytes TestHostChannel::Wrap(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data,
                            std::uint8_t le)
{
    const std::size_t block = generation_ >= 2 ? 16 : 8;
    // Increments before the cryptogram and the MAC, as the card increments before checking them.
    Increment();
    Bytes objects;
    if (!data.empty()) {
        Bytes cryptogram = Cipher(Padded(data, block), true);
        // An odd INS sends the cryptogram in DO 85; an even INS sends it in DO 87 after the 01
        // padding indicator.
        if (ins & 1) {
            objects = Object(0x85, cryptogram);
        } else {
            cryptogram.insert(cryptogram.begin(), 0x01);
            objects = Object(0x87, cryptogram);
        }
    }
    // DO 97 here always carries a one-byte Le.
    objects = Cat(objects, {0x97, 0x01, le});
    // The MAC covers the header with the secure-messaging bits set, padded to a block, followed by
    // the objects.
    const Bytes header{static_cast<std::uint8_t>(cla | 0x0C), ins, p1, p2};
    const Bytes body = Cat(Cat(objects, {0x8E, 0x08}), Mac(Cat(Padded(header, block), objects)));
    Bytes apdu = header;
    // Bodies over 255 bytes use the extended form: 00, a two-byte Lc, the body, and a two-byte Le
    // of 00 00. The first generation throws here instead.
    if (body.size() > 255) {
        if (generation_ < 2)
            Fail("first-generation body over 255 bytes");
        apdu = Cat(apdu, {0x00, static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())});
        return Cat(Cat(apdu, body), {0x00, 0x00});
    }
    apdu.push_back(static_cast<std::uint8_t>(body.size()));
    apdu = Cat(apdu, body);
    // In short form, the outer Le is 00 in the second generation and the plain le in the first.
    apdu.push_back(generation_ >= 2 ? 0x00 : le);
    return apdu;
}

Bytes TestHostChannel::WrapObjects(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                                   const Bytes& objects)
{
    // The objects and the caller's class go out unchanged; only DO 8E with its MAC and the counter
    // step are added.
    Increment();
    const Bytes header{cla, ins, p1, p2};
    const Bytes body = Cat(Cat(objects, {0x8E, 0x08}), Mac(Cat(Padded(header, generation_ >= 2 ? 16 : 8), objects)));
    Bytes apdu = header;
    apdu.push_back(static_cast<std::uint8_t>(body.size()));
    return Cat(Cat(apdu, body), {0x00});
}

Bytes TestHostChannel::WrapUnpadded(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                                    const Bytes& blocks)
{
    // The counter the card will use for this command encrypts it.
    Increment();
    // The blocks are encrypted as given without padding, so a cryptogram that does not open to
    // 80-padded data reaches the card.
    Bytes cryptogram = Cipher(blocks, true);
    cryptogram.insert(cryptogram.begin(), 0x01);
    // DO 97 asks for Le 00.
    const Bytes objects = Cat(Object(0x87, cryptogram), {0x97, 0x01, 0x00});
    const Bytes header{cla, ins, p1, p2};
    const Bytes body = Cat(Cat(objects, {0x8E, 0x08}), Mac(Cat(Padded(header, generation_ >= 2 ? 16 : 8), objects)));
    Bytes apdu = header;
    apdu.push_back(static_cast<std::uint8_t>(body.size()));
    return Cat(Cat(apdu, body), {0x00});
}

TestHostChannel::Answer TestHostChannel::Unwrap(const Bytes& d, std::uint16_t sw)
{
    std::size_t pos = 0;
    std::uint8_t tag = 0;
    Bytes cryptogram, status, mac;
    bool withIndicator = false;
    std::size_t macStart = 0;
    while (pos < d.size()) {
        const std::size_t start = pos;
        Bytes value = ReadObject(d, pos, tag);
        // A cryptogram is accepted only as the first object and DO 99 only once; any other object
        // before DO 8E throws.
        if ((tag == 0x85 || tag == 0x87) && start == 0) {
            cryptogram = value;
            withIndicator = tag == 0x87;
        } else if (tag == 0x99 && status.empty()) {
            status = value;
        } else if (tag == 0x8E) {
            mac = value;
            macStart = start;
            break;
        } else {
            Fail("unexpected object in the answer");
        }
    }
    // DO 8E must close the answer and hold exactly 8 bytes.
    if (mac.size() != 8 || pos != d.size())
        Fail("answer without DO 8E at its end");
    // DO 99 must be present and equal the outer status word.
    if (status != Bytes{static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw)})
        Fail("DO 99 does not repeat the status word");
    // The counter moves for the answer, matching the card's Seal, before the MAC is checked over
    // the bytes in front of DO 8E.
    Increment();
    if (Mac(Sub(d, 0, macStart)) != mac)
        Fail("answer MAC differs");
    Answer a{{}, sw};
    if (!cryptogram.empty()) {
        if (withIndicator) {
            if (cryptogram[0] != 0x01)
                Fail("padding indicator is not 01");
            cryptogram.erase(cryptogram.begin());
        }
        // Decrypts under the counter just reached, which the card used for its cryptogram through
        // EncryptForNextAnswer.
        a.data = Unpadded(Cipher(cryptogram, false));
    }
    return a;
}

Bytes TestHostChannel::Transmit(const Bytes& apdu)
{
    // Counts every APDU sent, including GET RESPONSE.
    ++lastApdus_;
    Bytes answer = transport_(apdu);
    if (answer.size() < 2)
        Fail("no status word");
    return answer;
}

TestHostChannel::Answer TestHostChannel::Exchange(const Bytes& apdu)
{
    // The count restarts for each exchange, and lastFirstAnswer_ keeps the length of the first raw
    // answer, status word included.
    lastApdus_ = 0;
    Bytes raw = Transmit(apdu);
    lastFirstAnswer_ = raw.size();
    Answer a{Bytes(raw.begin(), raw.end() - 2), static_cast<std::uint16_t>(raw[raw.size() - 2] << 8 | raw.back())};
    // While the card answers 61xx, GET RESPONSE asks for xx more bytes and appends them; the last
    // status word becomes the answer's.
    while ((a.sw >> 8) == 0x61) {
        Bytes more = Transmit({0x00, 0xC0, 0x00, 0x00, static_cast<std::uint8_t>(a.sw)});
        a.data.insert(a.data.end(), more.begin(), more.end() - 2);
        a.sw = static_cast<std::uint16_t>(more[more.size() - 2] << 8 | more.back());
    }
    return a;
}

TestHostChannel::Answer TestHostChannel::Send(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                                              const Bytes& data, std::uint8_t le)
{
    std::size_t apdus = 0, offset = 0;
    // Data longer than MaxPlainData go in chained pieces with the chaining bit set in CLA, and the
    // rest, possibly empty, goes in the final command. Data of exactly MaxPlainData are sent as
    // one command.
    while (data.size() - offset > MaxPlainData) {
        auto piece = Exchange(Wrap(static_cast<std::uint8_t>(cla | 0x10), ins, p1, p2, Sub(data, offset, MaxPlainData), le));
        // Exchange resets lastApdus_, so the counts of the chained pieces are kept here and added
        // after the last exchange.
        apdus += lastApdus_;
        // Unwrapping each piece's answer also moves the counter in step with the card, and the
        // piece must answer 9000.
        if (Unwrap(piece.data, piece.sw).sw != 0x9000)
            Fail("chained piece answered " + Hex4(piece.sw));
        offset += MaxPlainData;
    }
    auto a = Exchange(Wrap(cla, ins, p1, p2, Sub(data, offset, data.size() - offset), le));
    lastApdus_ += apdus;
    return Unwrap(a.data, a.sw);
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
