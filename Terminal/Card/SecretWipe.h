#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <openssl/crypto.h>

#include <optional>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// Secrets held by card objects (PIN values, key parts) are overwritten before
// their memory is given back.
inline void WipeSecret(bytes& value)
{
    if (!value.empty())
        OPENSSL_cleanse(value.data(), value.size());
}

inline void WipeSecret(std::optional<bytes>& value)
{
    if (value)
        WipeSecret(*value);
}

inline void WipeSecret(std::string& value)
{
    if (!value.empty())
        OPENSSL_cleanse(&value[0], value.size());
}

// Overwrites a buffer when the scope ends, however it ends: for command data
// that carry a PIN or key parts on their way to the card.
class WipeOnExit {
public:
    explicit WipeOnExit(bytes& data) : data(data) {}
    ~WipeOnExit() { WipeSecret(data); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    bytes& data;
};

// Replaces a held secret, wiping the old one.
inline void ReplaceSecret(std::optional<bytes>& held, std::optional<bytes> value)
{
    WipeSecret(held);
    held = std::move(value);
}

} // namespace Dov::Ziruvorozo::Terminal
