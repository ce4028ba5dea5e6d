#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <cstdint>

namespace Dov::Ziruvorozo::Terminal {

// 1 is ECB; every other value means CBC.
enum class DESMode : std::int32_t {
    CBC = 0,
    ECB = 1,
};

// Single DES (8-byte key), two-key (16) and three-key (24) triple DES EDE.
// Never pads. CBC keeps its chaining value between calls on one object.
class nDES {
public:
    // Key of 8, 16 or 24 bytes, else -4 "Invalid TDES key size.". Parity is not checked.
    nDES(bytes key, DESMode mode);
    ~nDES();
    nDES(const nDES&) = default;
    nDES& operator=(const nDES&) = default;

    bool IsTwoKeyTDES() const;
    // Exactly 8 bytes, else -4 "Invalid IV size. Size must be 8".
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
    DESMode mode;
};

} // namespace Dov::Ziruvorozo::Terminal
