#include "tests/vcard/CardImageParts.h"

#include "tests/vcard/AppletCodes.h"

#include <openssl/rand.h>

#include <algorithm>

namespace Dov::Ziruvorozo::Terminal::Vcard::ImageParts {

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes SerialNumberFile(std::uint32_t serial)
{
    // The serial goes in big-endian at bytes 5 to 8 of the ten-byte value, so 0x0A0B0C0D gives 0A
    // 0B 0C 0D before the final FF.
    Bytes value{0x43, 0x52, 0x4F, 0x00, 0x00, static_cast<std::uint8_t>(serial >> 24), static_cast<std::uint8_t>(serial >> 16),
                static_cast<std::uint8_t>(serial >> 8), static_cast<std::uint8_t>(serial), 0xFF};
    return EncodeTlv(0x5A, value);
}

CardFile Ef(std::uint16_t fid, const char* rule, const Bytes& content, std::size_t size, std::uint8_t sfi)
{
    CardFile f;
    f.fid = fid;
    f.descriptor = kTransparentEf;
    f.sfi = sfi;
    f.accessRules = BytesOfHex(rule);
    f.body = content;
    // The body is zero-filled up to size but never cut below the content. Five bytes of content
    // with size 12 get 7 zeros after them, while 20 bytes stay 20.
    f.body.resize(std::max(size, content.size()), 0);
    return f;
}

CardFile Df(std::uint16_t fid)
{
    CardFile f;
    f.fid = fid;
    f.descriptor = kDedicatedFile;
    f.accessRules = BytesOfHex(kFolderRule);
    return f;
}

Bytes Record(std::uint32_t tag, const std::vector<std::string>& fields)
{
    Bytes inner;
    // Field i is written under tag i+1, so position decides the tag, and an empty string still
    // takes its number.
    for (std::size_t i = 0; i < fields.size(); ++i)
        AppendTlv(inner, static_cast<std::uint32_t>(i + 1), Text(fields[i]));
    return EncodeTlv(tag, inner);
}

Bytes StandInPicture()
{
    // 11 header bytes, 300 random bytes and the 2-byte end marker make 313 bytes.
    Bytes p{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
    Bytes noise(300);
    RAND_bytes(noise.data(), static_cast<int>(noise.size()));
    p.insert(p.end(), noise.begin(), noise.end());
    p.push_back(0xFF);
    p.push_back(0xD9);
    return p;
}

CardPin MakePin(std::uint8_t ref, const std::string& value, std::uint8_t tries, std::uint8_t minLength,
                std::uint8_t maxLength, const char* rule, const Bytes& proprietary)
{
    CardPin pin;
    pin.ref = ref;
    pin.value = Text(value);
    pin.maxTries = tries;
    pin.remainingTries = tries;
    pin.minLength = minLength;
    pin.maxLength = maxLength;
    pin.accessRules = BytesOfHex(rule);
    // At most three proprietary bytes are taken. Fewer leave the remaining CardPin defaults in
    // place, and extra ones are ignored.
    for (std::size_t i = 0; i < 3 && i < proprietary.size(); ++i)
        pin.proprietary[i] = proprietary[i];
    return pin;
}

void AddDeviceKey(CardImage& image, std::uint8_t ref, const char* rule, const ChannelKeyPair& keys)
{
    // Reference 0x0C, for example, gives tag 0xBF8A0C.
    const std::uint32_t tag = 0xBF8A00u | ref;
    Bytes control;
    AppendTlv(control, 0x9A, {0x00});
    AppendTlv(control, 0x9B, {0x00});
    const Bytes rules = Applet::AccessRuleTemplate(BytesOfHex(rule));
    control.insert(control.end(), rules.begin(), rules.end());
    // The key length comes from the encryption key, so a 16-byte key writes 16.
    AppendTlv(control, 0x80, Applet::U16(static_cast<std::uint16_t>(keys.enc.size())));
    // The object is written before SetChannelKeys, so that call finds it instead of creating one
    // with default attributes. An existing object under the tag is replaced.
    image.sdos[tag] = CardSdo{tag, {{0xA0, control}}};
    image.SetChannelKeys(ref, keys);
}

Bytes RandomUid()
{
    Bytes uid(7);
    RAND_bytes(uid.data(), static_cast<int>(uid.size()));
    // Only the first byte is fixed; the other six are random.
    uid[0] = 0x04;
    return uid;
}

std::uint32_t RandomSerial()
{
    std::uint32_t serial = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof(serial));
    return serial;
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard::ImageParts
