#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <cstdint>

namespace Dov::Ziruvorozo::Terminal {

// 0 is CBC, 1 is ECB; other values are refused when data is transformed.
enum class AESMode : std::int32_t {
    CBC = 0,
    ECB = 1,
};

// AES-128/192/256. Never pads. CBC keeps its chaining value between calls on one object.
class AES {
public:
    // The key must hold at least keyBits / 8 bytes and keyBits be 128, 192 or 256;
    // both are checked when data is transformed (-4), as is the mode.
    AES(bytes key, std::int32_t keyBits, AESMode mode);
    ~AES();
    AES(const AES&) = default;
    AES& operator=(const AES&) = default;

    // Exactly 16 bytes, else -4 "Invalid IV size. Size must be 32 or 16".
    void SetInitializationVector(bytes iv);

    // In place. ECB transforms only the first block; CBC the whole string.
    // Data must be a whole number of blocks (ECB: at least one), else -4.
    void Encrypt(bytes& data);
    void Decrypt(bytes& data);
    // Puts a copy of `input` in front of what `out` holds, then transforms `out` whole.
    void Encrypt(const bytes& input, bytes& out);
    void Decrypt(const bytes& input, bytes& out);

private:
    void _Encrypt(bytes& data, int direction);

    bytes key;
    bytes iv;
    AESMode mode;
    std::int32_t keyBits;
};

} // namespace Dov::Ziruvorozo::Terminal
