#include "Terminal/SecureChannel/SecureMessaging.h"

#include "Terminal/Foundation/TerminalException.h"

#include <openssl/crypto.h>

namespace Dov::Ziruvorozo::Terminal::SecureMessaging {

void Fail(const std::string& message)
{
    throw TerminalException(ErrorCode::SecureChannelCorrupt, message);
}

bool IsUnprotectedErrorAllowed(std::uint16_t sw, const bytes& data)
{
    const unsigned sw1 = sw >> 8;
    return data.empty() && sw1 >= 0x64 && sw1 <= 0x6F;
}

void AppendLength(bytes& out, std::size_t length)
{
    if (length > 0xFF) {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(length >> 8));
    } else if (length > 0x7F) {
        out.push_back(0x81);
    }
    out.push_back(static_cast<std::uint8_t>(length));
}

bool RemovePadding(bytes& value, std::size_t blockSize)
{
    std::size_t end = value.size();
    while (end > 0 && value[end - 1] == 0x00)
        --end;
    if (end == 0 || value[end - 1] != 0x80 || value.size() - (end - 1) > blockSize)
        return false;
    value.resize(end - 1);
    return true;
}

bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t length)
{
    return CRYPTO_memcmp(a, b, length) == 0;
}

} // namespace Dov::Ziruvorozo::Terminal::SecureMessaging
