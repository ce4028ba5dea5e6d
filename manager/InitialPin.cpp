/*
 * Recovers a card's initial PIN from the issuer's Base64 value. It decodes exactly one 16-byte
 * block and decrypts it with AES-256 in ECB mode. The key is the lower-case hex text of an MD5
 * over OIB, card number and activation code. The PKCS#7 padding is then checked and stripped, and
 * the decrypted buffer is wiped on both the success and the refusal path.
 */
#include "manager/InitialPin.h"

#include "Terminal/Card/SecretWipe.h"
#include "Terminal/Crypto/AES.h"
#include "Terminal/Crypto/Hash.h"
#include "Terminal/Foundation/Base64Decode.h"
#include "Terminal/Foundation/TerminalException.h"

using Dov::Ziruvorozo::Terminal::AES;
using Dov::Ziruvorozo::Terminal::AESMode;
using Dov::Ziruvorozo::Terminal::bytes;
using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::MD5;
using Dov::Ziruvorozo::Terminal::TerminalException;
using Dov::Ziruvorozo::Terminal::WipeSecret;

namespace {

constexpr std::size_t BlockSize = 16;

// The digest's hexadecimal text in lower case, as the key's bytes.
bytes KeyOf(const std::string& oib, const std::string& cardNumber, const std::string& activationCode)
{
    MD5 md5;
    // The three parts are hashed one after another with no separator, as if joined into one
    // string.
    for (const std::string* part : {&oib, &cardNumber, &activationCode})
        md5.AppendData(reinterpret_cast<const std::uint8_t*>(part->data()), part->size());
    const bytes digest = md5.GetHash();
    static const char digits[] = "0123456789abcdef";
    bytes key;
    key.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        // Each digest byte becomes two hex characters, for example 0xA7 gives 'a' and '7'. A
        // 16-byte digest therefore yields the 32 key bytes that AES-256 needs.
        key.push_back(static_cast<std::uint8_t>(digits[byte >> 4]));
        key.push_back(static_cast<std::uint8_t>(digits[byte & 0x0F]));
    }
    md5.ClearData();
    return key;
}

[[noreturn]] void Refuse(const char* message)
{
    throw TerminalException(ErrorCode::InvalidArgument, message);
}

} // namespace

std::string DecryptInitialPin(const std::string& oib, const std::string& cardNumber,
                              const std::string& activationCode, const std::string& encryptedValue)
{
    const std::string decoded = Dov::Ziruvorozo::Terminal::base64_decode(encryptedValue);
    if (decoded.size() != BlockSize)
        Refuse("The encrypted initial PIN is not one block.");
    bytes block(decoded.begin(), decoded.end());
    AES aes(KeyOf(oib, cardNumber, activationCode), 256, AESMode::ECB);
    aes.Decrypt(block);

    // Every padding byte holds the padding length. A 4-character PIN leaves 12 bytes, each holding
    // 12. A last byte of 0 or above 16, or any differing byte, is refused.
    const std::size_t padding = block.back();
    bool sound = padding >= 1 && padding <= BlockSize;
    for (std::size_t i = 0; sound && i < padding; ++i)
        sound = block[block.size() - 1 - i] == padding;
    if (!sound) {
        WipeSecret(block);
        Refuse("The encrypted initial PIN does not decrypt.");
    }
    // A padding of 16 leaves an empty PIN string.
    std::string pin(block.begin(), block.end() - static_cast<std::ptrdiff_t>(padding));
    WipeSecret(block);
    return pin;
}
