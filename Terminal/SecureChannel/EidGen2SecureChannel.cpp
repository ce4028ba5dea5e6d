/*
 * Wraps and unwraps commands for the AES channel. The constructor checks both keys and the 16-byte
 * SSC before the cipher is keyed. Each wrapped command and each accepted answer moves the SSC by
 * one, and the data IV is the AES encryption of that new value. WrapCommand sizes the body first
 * so it can lead with its own Lc; UnwrapResponse locates the objects, checks the MAC and the
 * protected status word, then decrypts. An allowed unprotected error answer sets ended, which both
 * methods consult.
 */
#include "Terminal/SecureChannel/EidGen2SecureChannel.h"

#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/SecureChannel/SecureMessaging.h"

#include <openssl/crypto.h>

#include <cstring>

namespace Dov::Ziruvorozo::Terminal {

using namespace SecureMessaging;

namespace {

constexpr std::size_t Block = AesSessionCipher::BlockSize;
constexpr std::size_t SscLength = 16;

void CheckSsc(const bytes& ssc)
{
    if (ssc.size() != SscLength)
        throw TerminalException(ErrorCode::InvalidArgument, "SSC must be 16 bytes long.");
}

bool IsAesKeyLength(std::size_t length)
{
    return length == 16 || length == 32;
}

// Returns KEnc so the length checks run in the initializer list before the cipher member is keyed.
const bytes& CheckedEncKey(const bytes& kEnc, const bytes& kMac, const bytes& ssc)
{
    if (!IsAesKeyLength(kEnc.size()))
        throw TerminalException(ErrorCode::InvalidArgument, "KEnc must be 16 or 32 bytes long.");
    if (!IsAesKeyLength(kMac.size()))
        throw TerminalException(ErrorCode::InvalidArgument, "KMac must be 16 or 32 bytes long.");
    CheckSsc(ssc);
    return kEnc;
}

// Bytes of a BER length field: 0x7F takes 1, 0x80 takes 2 (81 80), 0x100 takes 3 (82 01 00).
std::size_t LengthFieldSize(std::size_t length)
{
    return length > 0xFF ? 3 : length > 0x7F ? 2 : 1;
}

const char* const Overrun = "Unwrap error. Response data objects exceed the response.";

// Where the objects of a protected answer lie.
struct AnswerObjects {
    std::uint8_t cryptogramTag = 0; // 85, 87 or none
    std::size_t cryptogram = 0;     // offset of the value
    std::size_t cryptogramLength = 0;
    bool hasStatus = false;
    std::size_t status = 0;
    std::size_t statusLength = 0;
    std::size_t macObject = 0; // offset of the tag 8E
};

// The objects are read by position: DO 85 or 87 first when present (length
// 82 hh ll, 81 ll, or any other byte taken as the length itself), then DO 99
// when present, then DO 8E, which must be there. Each must lie inside the
// answer; what follows DO 8E is not read.
AnswerObjects ReadByPosition(const bytes& data)
{
    AnswerObjects objects;
    const std::size_t n = data.size();
    std::size_t pos = 0;
    if (n > 0 && (data[0] == TagPlainOdd || data[0] == TagCryptogram)) {
        objects.cryptogramTag = data[0];
        pos = 1;
        if (pos >= n)
            Fail(Overrun);
        std::size_t length = data[pos];
        if (length == 0x82) {
            if (n - pos < 3)
                Fail(Overrun);
            length = static_cast<std::size_t>(data[pos + 1]) << 8 | data[pos + 2];
            pos += 3;
        } else if (length == 0x81) {
            if (n - pos < 2)
                Fail(Overrun);
            length = data[pos + 1];
            pos += 2;
        } else {
            ++pos;
        }
        if (n - pos < length)
            Fail(Overrun);
        objects.cryptogram = pos;
        objects.cryptogramLength = length;
        pos += length;
    }
    if (pos < n && data[pos] == TagStatus) {
        // n - pos < 2 is tested first so the second subtraction cannot wrap; the length byte must
        // then fit in what remains.
        if (n - pos < 2 || n - pos - 2 < data[pos + 1])
            Fail(Overrun);
        objects.hasStatus = true;
        objects.statusLength = data[pos + 1];
        objects.status = pos + 2;
        pos = objects.status + objects.statusLength;
    }
    if (pos >= n || data[pos] != TagMac)
        Fail("Unwrap error. D08E is mandatory.");
    if (n - pos < 2 || n - pos - 2 < data[pos + 1])
        Fail(Overrun);
    // Only the first MacLength bytes of DO 8E are compared, so a shorter value is refused here.
    if (data[pos + 1] < MacLength)
        Fail("Unwrap error. Wrong MAC in the APDU response.");
    objects.macObject = pos;
    return objects;
}

} // namespace

EidGen2SecureChannel::EidGen2SecureChannel(const bytes& KEnc, const bytes& KMac, const bytes& SSC)
    : cipher(CheckedEncKey(KEnc, KMac, SSC), KMac), ssc(SSC)
{
}

EidGen2SecureChannel::~EidGen2SecureChannel()
{
    OPENSSL_cleanse(ssc.data(), ssc.size());
}

std::uint8_t EidGen2SecureChannel::GetMaxDataLength()
{
    return MaxPlainData;
}

void EidGen2SecureChannel::SetSsc(const bytes& SSC)
{
    CheckSsc(SSC);
    ssc = SSC;
}

ApduCommand EidGen2SecureChannel::WrapCommand(const ApduCommand& command)
{
    CheckWrappable(ended, command);
    Increment(&ssc);
    ApduCommand wrapped = ProtectedHeader(command);
    wrapped.isRaw = true;

    // The body carries its own Lc: the length of the objects is known first.
    const bytes& data = command.data;
    const bool odd = (command.ins & 0x01) != 0;
    // Method-2 padding always adds at least one byte: 15 bytes round to 16 and 16 bytes to 32;
    // empty data gives no object at all.
    const std::size_t padded = data.empty() ? 0 : (data.size() / Block + 1) * Block;
    // An odd INS puts the data in DO 85; an even one puts it in DO 87, whose value starts with one
    // padding-indicator byte.
    const std::size_t valueLength = odd ? padded : padded + 1;
    const std::size_t objectLength = data.empty() ? 0 : 1 + LengthFieldSize(valueLength) + valueLength;
    // Adds DO 97 (97 01 Le) and DO 8E (tag, length, MAC). For 240 bytes under an even INS: padded
    // 256, value 257, object 1 + 3 + 257 = 261, so the body needs the extended form.
    const std::size_t bodyLength = objectLength + 3 + 2 + MacLength;
    const bool extended = bodyLength > 0xFF;

    bytes& body = wrapped.data;
    body.reserve(bodyLength + 5);
    // Extended Lc is 00 followed by the high and low byte; the short form is just the single byte
    // pushed next.
    if (extended) {
        body.push_back(0x00);
        body.push_back(static_cast<std::uint8_t>(bodyLength >> 8));
    }
    body.push_back(static_cast<std::uint8_t>(bodyLength));
    const std::size_t objectsAt = body.size();
    const std::size_t at = AppendDataObject(body, command, Block);
    if (!data.empty()) {
        std::uint8_t iv[Block];
        // The IV is the AES encryption of the SSC already moved for this command.
        cipher.EncryptBlock(ssc.data(), iv);
        cipher.Encrypt(body.data() + at, body.size() - at, iv);
    }
    body.push_back(TagLe);
    body.push_back(0x01);
    body.push_back(command.le);

    // SSC, then the header padded to one block, then the objects, padded.
    std::uint8_t header[Block] = {wrapped.cla, wrapped.ins, wrapped.p1, wrapped.p2, 0x80};
    std::uint8_t padding[Block] = {0x80};
    const std::size_t covered = body.size() - objectsAt;
    std::uint8_t mac[Block];
    cipher.MacBegin();
    cipher.MacUpdate(ssc);
    cipher.MacUpdate(header, Block);
    cipher.MacUpdate(body.data() + objectsAt, covered);
    // The objects always get method-2 padding: when covered is a whole number of blocks, a full
    // block 80 00 … is added, so 48 covered bytes take 16 more. SSC and header are whole blocks,
    // so only covered decides.
    cipher.MacUpdate(padding, Block - covered % Block);
    cipher.MacFinal(mac);

    body.push_back(TagMac);
    body.push_back(static_cast<std::uint8_t>(MacLength));
    body.insert(body.end(), mac, mac + MacLength);
    // Le follows the body: one 00 in the short form, 00 00 in the extended form.
    body.push_back(0x00);
    if (extended)
        body.push_back(0x00);
    // Only the first MacLength bytes of the 16-byte CMAC go out; the whole buffer is wiped.
    OPENSSL_cleanse(mac, sizeof mac);
    return wrapped;
}

ApduResponse EidGen2SecureChannel::UnwrapResponse(const ApduResponse& response)
{
    if (ended)
        Fail("Secure channel session has ended.");
    const bytes& data = response.data;
    if (data.empty()) {
        // An allowed unprotected error ends the session and is passed on as it came; any other
        // empty answer fails.
        if (IsUnprotectedErrorAllowed(response.sw, data)) {
            ended = true;
            return response;
        }
        Fail("Unwrap error. D08E is mandatory.");
    }

    const AnswerObjects objects = ReadByPosition(data);
    const std::size_t macObjectAt = objects.macObject;
    std::size_t cryptogramAt = objects.cryptogram;
    std::size_t cryptogramLength = objects.cryptogramLength;

    // The SSC moves only after the objects were located, so a malformed answer leaves it
    // unchanged, while a bad MAC below still counts.
    Increment(&ssc);
    std::uint8_t padding[Block] = {0x80};
    std::uint8_t mac[Block];
    cipher.MacBegin();
    cipher.MacUpdate(ssc);
    cipher.MacUpdate(data.data(), macObjectAt);
    // The SSC is one block, so this padding tops up the bytes before tag 8E to a block boundary:
    // 20 covered bytes get 12, and 32 get a whole block.
    cipher.MacUpdate(padding, Block - (SscLength + macObjectAt) % Block);
    cipher.MacFinal(mac);
    if (!SameBytes(mac, data.data() + macObjectAt + 2, MacLength))
        Fail("Unwrap error. Wrong MAC in the APDU response.");

    // DO 99 is optional here, but when present it must hold two bytes equal to the outer status
    // word.
    if (objects.hasStatus
        && (objects.statusLength != 2 || (data[objects.status] << 8 | data[objects.status + 1]) != response.sw))
        Fail("Unwrap error. Response status word differs from the protected one.");

    ApduResponse plain;
    plain.sw = response.sw;
    if (objects.cryptogramTag == 0)
        return plain;
    if (objects.cryptogramTag == TagCryptogram) {
        // The padding indicator's value is not examined.
        if (cryptogramLength == 0)
            Fail("Unwrap error. Invalid cryptogram length.");
        ++cryptogramAt;
        --cryptogramLength;
    }
    if (cryptogramLength == 0 || cryptogramLength % Block != 0)
        Fail("Unwrap error. Invalid cryptogram length.");
    plain.data.assign(data.begin() + static_cast<std::ptrdiff_t>(cryptogramAt),
                      data.begin() + static_cast<std::ptrdiff_t>(cryptogramAt + cryptogramLength));
    std::uint8_t iv[Block];
    // The IV comes from the SSC just moved for this answer.
    cipher.EncryptBlock(ssc.data(), iv);
    cipher.Decrypt(plain.data.data(), cryptogramLength, iv);
    // On bad padding the decrypted bytes are wiped before the throw.
    if (!RemovePadding(plain.data, Block)) {
        OPENSSL_cleanse(plain.data.data(), plain.data.size());
        Fail("Unwrap error. Invalid padding in the APDU response.");
    }
    return plain;
}

} // namespace Dov::Ziruvorozo::Terminal
