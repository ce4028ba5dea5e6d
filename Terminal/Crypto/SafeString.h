#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <string>

namespace Dov::Ziruvorozo::Terminal {

// A secret text (a PIN) held only as AES-256-CBC ciphertext under a key made
// at random once per process; equal texts give equal ciphertexts within a process.
class SafeString {
public:
    SafeString(const std::string& text = std::string());
    ~SafeString();
    SafeString(const SafeString&) = default;
    SafeString& operator=(const SafeString&) = default;

    // Wipes the old ciphertext (0xFE) before storing the new one.
    void SetValue(std::string text);
    // The plain text; the caller should wipe its copy after use.
    std::string Value() const;

    // The held ciphertext (empty for an empty text).
    const bytes& CipherText() const { return ciphertext; }

private:
    bytes ciphertext;
};

} // namespace Dov::Ziruvorozo::Terminal
