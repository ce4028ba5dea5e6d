/*
 * Wraps and unwraps commands for the triple-DES channel with an 8-byte SSC. WrapCommand encrypts
 * the data from a zero IV, adds DO 97, then moves the SSC and appends a retail MAC over the SSC,
 * the padded header and the body; the body carries no Lc. UnwrapResponse walks every top-level
 * object, requires DO 8E to close the answer and DO 99 to be present, moves the SSC, checks the
 * MAC and status word, then decrypts DO 85 or DO 87. An allowed unprotected error answer sets
 * ended.
 */
#include "Terminal/SecureChannel/EidSecureChannel.h"

#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/SecureChannel/SecureMessaging.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace Dov::Ziruvorozo::Terminal {

using namespace SecureMessaging;

namespace {

constexpr std::size_t Block = DesSessionCipher::BlockSize;
constexpr std::size_t SscLength = 8;
constexpr std::size_t KeyLength = 16;

void CheckSsc(const bytes& ssc)
{
    if (ssc.size() != SscLength)
        throw TerminalException(ErrorCode::InvalidArgument, "SSC must be 8 bytes long.");
}

// Returns KEnc so the checks run in the initializer list before the DES schedules are made.
const bytes& CheckedEncKey(const bytes& kEnc, const bytes& kMac, const bytes& ssc)
{
    if (kEnc.size() != KeyLength)
        throw TerminalException(ErrorCode::InvalidArgument, "KEnc must be 16 bytes long.");
    if (kMac.size() != KeyLength)
        throw TerminalException(ErrorCode::InvalidArgument, "KMac must be 16 bytes long.");
    CheckSsc(ssc);
    return kEnc;
}

// Where one data object of a protected answer lies.
struct DataObject {
    bool found = false;
    std::size_t value = 0; // offset of the value
    std::size_t length = 0;
};

struct AnswerObjects {
    DataObject plain;      // 85
    DataObject cryptogram; // 87
    DataObject status;     // 99
    DataObject mac;        // 8E
};

// Walks the top-level objects of the answer; the first occurrence of each
// tag counts. Every object must lie inside the answer.
AnswerObjects ReadObjects(const bytes& data)
{
    static const char* const overrun = "Response data objects exceed the response.";
    AnswerObjects objects;
    const std::size_t n = data.size();
    std::size_t pos = 0;
    while (pos < n) {
        const std::uint8_t tag = data[pos++];
        // A tag whose low five bits are all set continues in following bytes that have the high
        // bit set; those bytes are skipped. The switch below sees only the first byte, which then
        // can never be 85, 87, 99 or 8E.
        if ((tag & 0x1F) == 0x1F) {
            while (pos < n && (data[pos] & 0x80) != 0)
                ++pos;
            ++pos;
        }
        if (pos >= n)
            Fail(overrun);
        std::size_t length = data[pos++];
        // 81 ll and 82 hh ll are read; 80 and 83 to FF raise InvalidArgument instead of the
        // overrun failure.
        if (length == 0x81 || length == 0x82) {
            const std::size_t digits = length - 0x80;
            if (n - pos < digits)
                Fail(overrun);
            length = data[pos];
            if (digits == 2)
                length = length << 8 | data[pos + 1];
            pos += digits;
        } else if (length > 0x7F) {
            throw TerminalException(ErrorCode::InvalidArgument, "Length tag not recognized.");
        }
        if (n - pos < length)
            Fail(overrun);
        DataObject* slot = nullptr;
        switch (tag) {
        case TagPlainOdd: slot = &objects.plain; break;
        case TagCryptogram: slot = &objects.cryptogram; break;
        case TagStatus: slot = &objects.status; break;
        case TagMac: slot = &objects.mac; break;
        default: break;
        }
        // A repeated tag is still stepped over, but only its first occurrence is kept.
        if (slot != nullptr && !slot->found)
            *slot = DataObject{true, pos, length};
        pos += length;
    }
    return objects;
}

} // namespace

EidSecureChannel::EidSecureChannel(const bytes& KEnc, const bytes& KMac, const bytes& SSC)
    : cipher(CheckedEncKey(KEnc, KMac, SSC), KMac), ssc(SSC)
{
}

EidSecureChannel::~EidSecureChannel()
{
    OPENSSL_cleanse(ssc.data(), ssc.size());
}

std::uint8_t EidSecureChannel::GetMaxDataLength()
{
    return MaxPlainData;
}

void EidSecureChannel::SetSsc(const bytes& SSC)
{
    CheckSsc(SSC);
    // Same length as the counter held: overwritten in place, no new buffer.
    std::copy(SSC.begin(), SSC.end(), ssc.begin());
}

ApduCommand EidSecureChannel::WrapCommand(const ApduCommand& command)
{
    CheckWrappable(ended, command);
    ApduCommand wrapped = ProtectedHeader(command);
    bytes& body = wrapped.data;
    body.reserve(command.data.size() + 3 * Block);
    const std::size_t at = AppendDataObject(body, command, Block);
    // Nothing is encrypted when no bytes follow at.
    if (body.size() > at)
        cipher.Encrypt(body.data() + at, body.size() - at);
    body.push_back(TagLe);
    body.push_back(0x01);
    body.push_back(command.le);

    // Here the SSC moves after the encryption, which uses a zero IV, and before the MAC that
    // covers it.
    Increment(&ssc);
    const std::uint8_t header[Block] = {wrapped.cla, wrapped.ins, wrapped.p1, wrapped.p2, 0x80, 0x00, 0x00, 0x00};
    std::uint8_t mac[Block];
    DesSessionCipher::Mac chain(cipher);
    chain.Update(ssc);
    chain.Update(header, sizeof header);
    // The MAC covers the whole body so far, the data object and DO 97; Final adds the method-2
    // padding.
    chain.Update(body);
    chain.Final(mac);

    body.push_back(TagMac);
    body.push_back(static_cast<std::uint8_t>(MacLength));
    body.insert(body.end(), mac, mac + MacLength);
    return wrapped;
}

ApduResponse EidSecureChannel::UnwrapResponse(const ApduResponse& response)
{
    if (ended)
        Fail("Secure channel session has ended.");
    const bytes& data = response.data;
    if (data.empty()) {
        if (IsUnprotectedErrorAllowed(response.sw, data)) {
            ended = true;
            return response;
        }
        Fail("Response data is empty!");
    }

    const AnswerObjects objects = ReadObjects(data);
    // An empty DO 85 or DO 87 counts as absent, so only two non-empty data objects are refused.
    if (objects.plain.length > 0 && objects.cryptogram.length > 0)
        Fail("Response contains two data fields.");
    // The MAC object must close the answer: everything before it is what it covers.
    if (!objects.mac.found || objects.mac.length != MacLength || objects.mac.value + MacLength != data.size())
        Fail("Response doesn't contains MAC.");
    if (!objects.status.found || objects.status.length != 2)
        Fail("Response status word length different from 2 bytes.");

    // The SSC moves only after the structure checks pass; a failing MAC below still leaves it
    // moved.
    Increment(&ssc);
    std::uint8_t mac[Block];
    DesSessionCipher::Mac chain(cipher);
    chain.Update(ssc);
    // This covers everything before the 8E tag. For example, 99 02 90 00 8E 08 plus 8 MAC bytes is
    // 14 bytes long, and 14 - 8 - 2 = 4 bytes are covered.
    chain.Update(data.data(), data.size() - MacLength - 2);
    chain.Final(mac);
    if (!SameBytes(mac, data.data() + objects.mac.value, MacLength))
        Fail("MAC comparison failed.");

    // The status word inside the MAC must equal the outer one, which is the one returned.
    const std::uint16_t protectedSw =
        static_cast<std::uint16_t>(data[objects.status.value] << 8 | data[objects.status.value + 1]);
    if (protectedSw != response.sw)
        Fail("Response status word differs from the protected one.");

    ApduResponse plain;
    plain.sw = response.sw;
    std::size_t from = 0;
    std::size_t length = 0;
    // DO 85 is taken whole and DO 87 without its first byte; either value is then decrypted.
    if (objects.plain.length > 0) {
        from = objects.plain.value;
        length = objects.plain.length;
    } else if (objects.cryptogram.length > 0) {
        // The padding indicator's value is not examined.
        from = objects.cryptogram.value + 1;
        // The length was above 0, so this cannot wrap; a DO 87 holding only the indicator gives 0
        // and fails below.
        length = objects.cryptogram.length - 1;
    } else {
        return plain;
    }
    if (length == 0 || length % Block != 0)
        Fail("Invalid response value in unwrap.");
    plain.data.assign(data.begin() + static_cast<std::ptrdiff_t>(from),
                      data.begin() + static_cast<std::ptrdiff_t>(from + length));
    cipher.Decrypt(plain.data.data(), length);
    // On bad padding the decrypted bytes are wiped before the throw.
    if (!RemovePadding(plain.data, Block)) {
        OPENSSL_cleanse(plain.data.data(), plain.data.size());
        Fail("Invalid response padding in unwrap.");
    }
    return plain;
}

} // namespace Dov::Ziruvorozo::Terminal
