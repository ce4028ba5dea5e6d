/*
 * Gives both channel generations their shared secure-messaging pieces. A command is checked and
 * given a protected header and a padded data object, and the caller encrypts that object where it
 * stands. Lengths are written in BER form. On the answer side, padding is removed and MACs are
 * compared in constant time.
 */
#include "Terminal/SecureChannel/SecureMessaging.h"

#include "Terminal/Apdu/StatusWords.h"
#include "Terminal/Foundation/TerminalException.h"

#include <openssl/crypto.h>

namespace Dov::Ziruvorozo::Terminal::SecureMessaging {

void Fail(const std::string& message)
{
    throw TerminalException(ErrorCode::SecureChannelCorrupt, message);
}

bool IsUnprotectedErrorAllowed(std::uint16_t sw, const bytes& data)
{
    // A success or warning status, or an error status that comes with data, must arrive protected.
    return data.empty() && StatusWords::IsError(sw);
}

void CheckWrappable(bool sessionEnded, const ApduCommand& command)
{
    if (sessionEnded)
        Fail("Secure channel session has ended.");
    if (command.data.size() > MaxPlainData)
        Fail("Data to long for wrapping.");
}

ApduCommand ProtectedHeader(const ApduCommand& command)
{
    ApduCommand wrapped;
    wrapped.cla = static_cast<std::uint8_t>(command.cla | ClaSecureMessaging);
    wrapped.ins = command.ins;
    wrapped.p1 = command.p1;
    wrapped.p2 = command.p2;
    wrapped.le = command.le;
    return wrapped;
}

std::size_t AppendDataObject(bytes& body, const ApduCommand& command, std::size_t blockSize)
{
    const bytes& data = command.data;
    if (data.empty())
        return body.size();
    // Method 2 always adds at least one byte: 10 bytes in 8-byte blocks pad to 16, and 16 bytes
    // pad to 24.
    const std::size_t padded = (data.size() / blockSize + 1) * blockSize;
    const bool odd = (command.ins & 0x01) != 0;
    body.push_back(odd ? TagPlainOdd : TagCryptogram);
    // DO 87's length counts the padding indicator: 231 bytes in 16-byte blocks give 240 + 1 = 241,
    // written as 81 F1.
    AppendLength(body, odd ? padded : padded + 1);
    if (!odd)
        body.push_back(PaddingIndicator);
    const std::size_t at = body.size();
    body.insert(body.end(), data.begin(), data.end());
    body.push_back(0x80);
    // The 80 byte is followed by zeros up to at + padded.
    body.resize(at + padded, 0x00);
    return at;
}

void AppendLength(bytes& out, std::size_t length)
{
    if (length > 0xFF) {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(length >> 8));
    } else if (length > 0x7F) {
        out.push_back(0x81);
    }
    // Example: 0x0100 is written as 82 01 00.
    out.push_back(static_cast<std::uint8_t>(length));
}

bool RemovePadding(bytes& value, std::size_t blockSize)
{
    std::size_t end = value.size();
    while (end > 0 && value[end - 1] == 0x00)
        --end;
    // Example with 8-byte blocks: a value ending 80 00 00 passes with 3 padding bytes, while an
    // all-zero value or nine padding bytes fail; nothing is resized before the check.
    if (end == 0 || value[end - 1] != 0x80 || value.size() - (end - 1) > blockSize)
        return false;
    value.resize(end - 1);
    return true;
}

bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t length)
{
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so the time taken does not tell
    // how much of a MAC matched.
    return CRYPTO_memcmp(a, b, length) == 0;
}

} // namespace Dov::Ziruvorozo::Terminal::SecureMessaging
