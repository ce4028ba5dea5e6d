#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Dov::Ziruvorozo::Terminal {

// The keyed primitives of one first-generation channel: two-key triple DES in
// CBC mode from a zero IV under KEnc, and the ISO/IEC 9797-1 MAC algorithm 3
// (padding method 2) under KMac. The key schedules are made once, when the
// channel is opened, and wiped when it is destroyed; no copy of a key is kept.
class DesSessionCipher {
public:
    static constexpr std::size_t BlockSize = 8;

    // Both keys must hold 16 bytes; the channel checks that first.
    DesSessionCipher(const bytes& kEnc, const bytes& kMac);
    ~DesSessionCipher();
    DesSessionCipher(const DesSessionCipher&) = delete;
    DesSessionCipher& operator=(const DesSessionCipher&) = delete;

    // In place; the length must be a whole number of blocks.
    void Encrypt(std::uint8_t* data, std::size_t length) const;
    void Decrypt(std::uint8_t* data, std::size_t length) const;

    // The retail MAC over everything given to Update, padded by method 2 at
    // Final: single-DES CBC under K1 from a zero start, then the last block
    // decrypted under K2 and encrypted again under K1.
    class Mac {
    public:
        explicit Mac(const DesSessionCipher& cipher);
        ~Mac();
        Mac(const Mac&) = delete;
        Mac& operator=(const Mac&) = delete;

        void Update(const std::uint8_t* data, std::size_t length);
        void Update(const bytes& data) { Update(data.data(), data.size()); }
        void Final(std::uint8_t (&out)[BlockSize]);

    private:
        void Block();

        const DesSessionCipher& cipher;
        std::uint8_t chain[BlockSize] = {};
        std::uint8_t pending[BlockSize] = {};
        std::size_t filled = 0;
    };

private:
    struct Schedules;
    std::unique_ptr<Schedules> schedules;
};

} // namespace Dov::Ziruvorozo::Terminal
