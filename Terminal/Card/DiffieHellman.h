/*
 * Holds the applet's Diffie-Hellman key size and three optional parameter byte strings. They are
 * read and written only through plain getters and setters. Construction is taken unchanged from
 * SecurityDataObject.
 */
#pragma once

#include "Terminal/Card/SecurityDataObject.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// Diffie-Hellman parameters of the applet (template A3, tags 97 to 99).
class DiffieHellman : public SecurityDataObject {
public:
    using SecurityDataObject::SecurityDataObject;
    ~DiffieHellman() override = default;

    // KeySize starts at 0 and each parameter starts without a value, so an unset parameter differs
    // from one set to an empty byte string.
    std::int16_t GetKeySize() const { return KeySize; }
    const std::optional<bytes>& GetParam98() const { return Param98; }
    const std::optional<bytes>& GetParam99() const { return Param99; }
    const std::optional<bytes>& GetParam97() const { return Param97; }

    void SetKeySize(std::int16_t value) { KeySize = value; }
    // Setters take the value by copy and move it in; passing std::nullopt clears the parameter.
    void SetParam98(std::optional<bytes> value) { Param98 = std::move(value); }
    void SetParam99(std::optional<bytes> value) { Param99 = std::move(value); }
    void SetParam97(std::optional<bytes> value) { Param97 = std::move(value); }

private:
    std::int16_t KeySize = 0;
    std::optional<bytes> Param98;
    std::optional<bytes> Param99;
    std::optional<bytes> Param97;
};

} // namespace Dov::Ziruvorozo::Terminal
