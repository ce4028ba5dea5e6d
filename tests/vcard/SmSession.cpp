/*
 * Implements the card side of secure messaging. UnwrapCommand parses the data objects of a
 * protected command, checks their order and MAC, and decrypts the cryptogram into a plain
 * CardCommand; WrapResponse and Seal build the protected answer. Each command check and each
 * answer seal first moves the shared send sequence counter by one, so the MAC and the
 * second-generation CBC IV use the counter value the host holds for that exchange.
 * EncryptForNextAnswer must run before Seal for the same answer, because it encrypts under the
 * counter plus one that Seal is about to reach.
 */
#include "tests/vcard/SmSession.h"

#include "tests/vcard/AppletCodes.h"
#include "tests/vcard/CardSmCrypto.h"

#include <openssl/crypto.h>

#include <stdexcept>

namespace Dov::Ziruvorozo::Terminal::Vcard {

using namespace Applet;

namespace {

// The bits that mark a protected command; they are cleared from the class of the unwrapped
// command.
constexpr std::uint8_t kSmClassBits = 0x0C;
// Both generations cut the MAC to this many bytes, and DO 8E of a command must be exactly this
// long.
constexpr std::size_t kMacLength = 8;

// The second generation accepts only AES-128 or AES-256 keys.
bool AesKeyLength(std::size_t n) { return n == 16 || n == 32; }

// A data object of a protected command as it came: where its encoding
// starts and its value.
struct SmObject {
    std::uint32_t tag = 0;
    std::size_t start = 0;
    Bytes value;
};

} // namespace

SmSession::SmSession(int generation, Bytes encKey, Bytes macKey, Bytes ssc)
    : generation_(generation), enc_(std::move(encKey)), mac_(std::move(macKey)), ssc_(std::move(ssc))
{
    // Generation 2 or higher needs keys of 16 or 32 bytes and a 16-byte counter; otherwise both
    // keys must be 16 bytes (two-key triple DES) and the counter 8 bytes.
    const bool ok = generation_ >= 2 ? AesKeyLength(enc_.size()) && AesKeyLength(mac_.size()) && ssc_.size() == 16
                                     : enc_.size() == 16 && mac_.size() == 16 && ssc_.size() == 8;
    if (!ok) {
        SmCrypto::Wipe(enc_);
        SmCrypto::Wipe(mac_);
        throw std::invalid_argument("session keys or counter of the wrong size");
    }
}

SmSession::~SmSession()
{
    SmCrypto::Wipe(enc_);
    SmCrypto::Wipe(mac_);
    SmCrypto::Wipe(ssc_);
}

void SmSession::Increment()
{
    // Big-endian increment with carry: 00..00FF becomes 00..0100, and all FF wraps to all zero.
    for (auto i = ssc_.size(); i-- > 0;)
        if (++ssc_[i] != 0)
            break;
}

Bytes SmSession::Mac(const Bytes& input) const
{
    // The counter comes first, then the header and objects; the whole is padded once more before
    // the MAC.
    Bytes whole(ssc_);
    whole.insert(whole.end(), input.begin(), input.end());
    Bytes padded = SmCrypto::Pad(whole, Block());
    Bytes mac = generation_ >= 2 ? SmCrypto::AesCmac(mac_, padded) : SmCrypto::RetailMac(mac_, padded);
    mac.resize(kMacLength);
    return mac;
}

Bytes SmSession::EncryptForNextAnswer(const Bytes& blocks) const
{
    if (generation_ < 2)
        return SmCrypto::TdesCbc(enc_, blocks, true);
    // The IV is the next counter value encrypted; it is computed on a copy, so the counter itself
    // moves only in Seal.
    Bytes next(ssc_);
    for (auto i = next.size(); i-- > 0;)
        if (++next[i] != 0)
            break;
    Bytes cryptogram = SmCrypto::AesCbc(enc_, SmCrypto::AesBlock(enc_, next), blocks, true);
    SmCrypto::Wipe(next);
    return cryptogram;
}

Bytes SmSession::Decrypt(const Bytes& cryptogram) const
{
    // The second-generation IV is the current counter encrypted, so this must run after
    // UnwrapCommand has incremented.
    if (generation_ >= 2)
        return SmCrypto::AesCbc(enc_, SmCrypto::AesBlock(enc_, ssc_), cryptogram, false);
    return SmCrypto::TdesCbc(enc_, cryptogram, false);
}

std::optional<CardCommand> SmSession::UnwrapCommand(const CardCommand& command, std::uint16_t& refusal)
{
    // Read the data objects in order; DO 8E ends them.
    std::vector<SmObject> objects;
    // macStart marks where DO 8E begins; the MAC covers the data bytes before it.
    std::size_t pos = 0, macStart = 0;
    const Bytes& d = command.data;
    const SmObject* mac = nullptr;
    while (pos < d.size()) {
        SmObject o;
        o.start = pos;
        auto tag = ReadTag(d, pos);
        auto length = tag ? ReadLength(d, pos) : std::nullopt;
        // Comparing against the remaining size avoids overflow in pos + length; a missing tag or
        // length fails the same way.
        if (!length || *length > d.size() - pos) {
            refusal = kSmObjectsIncorrect;
            return std::nullopt;
        }
        o.tag = *tag;
        o.value.assign(d.begin() + static_cast<std::ptrdiff_t>(pos), d.begin() + static_cast<std::ptrdiff_t>(pos + *length));
        pos += *length;
        objects.push_back(std::move(o));
        // Parsing stops at the first DO 8E, so no push_back follows and the pointer into objects
        // stays valid; any bytes after it are caught by the pos check below.
        if (objects.back().tag == 0x8E) {
            mac = &objects.back();
            macStart = mac->start;
            break;
        }
    }
    // DO 85 or 87 may come first, then DO 97 once, then DO 8E.
    const SmObject* cryptogram = nullptr;
    const SmObject* le = nullptr;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const auto& o = objects[i];
        if (o.tag == 0x8E)
            continue;
        // Only the first object may carry a cryptogram; for example, 97 before 87 is refused.
        if ((o.tag == 0x85 || o.tag == 0x87) && i == 0) {
            cryptogram = &o;
        } else if (o.tag == 0x97 && le == nullptr) {
            le = &o;
        } else {
            refusal = kSmObjectsIncorrect; // unknown, repeated or out of order
            return std::nullopt;
        }
    }
    if (mac == nullptr || le == nullptr) {
        refusal = kSmObjectsMissing;
        return std::nullopt;
    }
    // Le must be one byte (short) or two bytes (extended).
    if (pos != d.size() || mac->value.size() != kMacLength || le->value.empty() || le->value.size() > 2) {
        refusal = kSmObjectsIncorrect;
        return std::nullopt;
    }

    // The counter moves only once the structure is accepted; a failing MAC or cryptogram after
    // this point has still moved it.
    Increment();
    Bytes input{command.cla, command.ins, command.p1, command.p2};
    input = SmCrypto::Pad(input, Block());
    // The header padded to one block, then the objects as they came up to DO 8E, which is what the
    // host MACs.
    input.insert(input.end(), d.begin(), d.begin() + static_cast<std::ptrdiff_t>(macStart));
    Bytes expected = Mac(input);
    if (CRYPTO_memcmp(expected.data(), mac->value.data(), kMacLength) != 0) {
        refusal = kSmObjectsIncorrect;
        return std::nullopt;
    }

    CardCommand plain;
    plain.cla = static_cast<std::uint8_t>(command.cla & ~kSmClassBits);
    plain.ins = command.ins;
    plain.p1 = command.p1;
    plain.p2 = command.p2;
    plain.extended = le->value.size() == 2;
    // Example: 97 02 01 00 gives an extended Le of 256; 97 01 20 gives a short Le of 32.
    plain.le = plain.extended ? (static_cast<std::size_t>(le->value[0]) << 8 | le->value[1]) : le->value[0];
    if (cryptogram != nullptr) {
        Bytes body = cryptogram->value;
        if (cryptogram->tag == 0x87) {
            // DO 87 carries a padding-indicator byte that must be 01; DO 85 has none.
            if (body.empty() || body[0] != 0x01) {
                refusal = kSmObjectsIncorrect;
                return std::nullopt;
            }
            body.erase(body.begin());
        }
        // CBC needs whole blocks. For example, 24 bytes pass in the first generation (3 × 8) but
        // fail in the second.
        if (body.empty() || body.size() % Block() != 0) {
            refusal = kSmObjectsIncorrect;
            return std::nullopt;
        }
        Bytes padded = Decrypt(body);
        auto data = SmCrypto::Unpad(padded);
        SmCrypto::Wipe(padded);
        if (!data) {
            refusal = kSmObjectsIncorrect;
            return std::nullopt;
        }
        plain.data = std::move(*data);
    }
    return plain;
}

Bytes SmSession::WrapResponse(std::uint8_t ins, const Bytes& data, std::uint16_t sw)
{
    Bytes objects;
    if (!data.empty()) {
        Bytes padded = SmCrypto::Pad(data, Block());
        Bytes cryptogram = EncryptForNextAnswer(padded);
        SmCrypto::Wipe(padded);
        // An odd INS gets DO 85 without an indicator; an even INS gets DO 87 prefixed with 01.
        // This matches what UnwrapCommand accepts.
        if (ins & 0x01) {
            AppendTlv(objects, 0x85, cryptogram);
        } else {
            cryptogram.insert(cryptogram.begin(), 0x01);
            AppendTlv(objects, 0x87, cryptogram);
        }
    }
    AppendTlv(objects, 0x99, U16(sw));
    return Seal(objects);
}

Bytes SmSession::Seal(const Bytes& objects)
{
    // The answer MAC covers only the objects, with no header, under the counter after this
    // increment.
    Increment();
    Bytes sealed(objects);
    AppendTlv(sealed, 0x8E, Mac(objects));
    return sealed;
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
