#pragma once

// A configuration file whose keys and PINs are made at random for one test,
// and the byte strings a search of a process's memory looks for: each key's
// text as the file holds it and, where the program decodes it, its bytes.
// The keys are those of card families the test's cards do not belong to, so
// that no card of the test holds them: a finding is a copy the program kept.

#include <openssl/rand.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace SecretConfiguration {

struct Secret {
    std::string name;
    std::vector<std::uint8_t> bytes;
    // The text of the file, as opposed to bytes decoded from it.
    bool text;
};

inline std::vector<std::uint8_t> RandomBytes(std::size_t length)
{
    std::vector<std::uint8_t> value(length);
    if (RAND_bytes(value.data(), static_cast<int>(length)) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return value;
}

inline std::string Hex(const std::vector<std::uint8_t>& value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : value) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

class File {
public:
    File()
    {
        const auto key = [this](const char* name, std::size_t length) {
            const auto value = RandomBytes(length);
            const std::string text = Hex(value);
            secrets.push_back({std::string(name) + " (text)", std::vector<std::uint8_t>(text.begin(), text.end()), true});
            secrets.push_back({std::string(name) + " (bytes)", value, false});
            return text;
        };
        const auto pin = [this](const char* name) {
            // Letters, so that the PIN turns up nowhere by chance.
            std::string text;
            for (const std::uint8_t byte : RandomBytes(10))
                text += static_cast<char>('A' + byte % 26);
            secrets.push_back({name, std::vector<std::uint8_t>(text.begin(), text.end()), true});
            return text;
        };
        content = "[ChannelKeys]\n"
                  "DovEidHealthKeyA = " + key("health channel key A", 16) + "\n"
                  "PelCorporateKeyB = " + key("Pel channel key B", 16) + "\n"
                  "SorCorporateKeyA = " + key("Sor channel key A", 16) + "\n"
                  "Gen2UserEncKey = " + key("second-generation encryption key", 32) + "\n";
        const std::vector<std::uint8_t> transport = RandomBytes(16);
        const std::string transportText = Hex(transport);
        secrets.push_back({"chip transport key (text)",
                           std::vector<std::uint8_t>(transportText.begin(), transportText.end()), true});
        content += "[ChipKeys]\nTransportKey = " + transportText + "\n";
        content += "[CardConfiguration]\nHealthHolderPin = " + pin("health holder PIN") + "\n";
    }

    // The file at `path`: `more` (other sections), then the secrets, so that
    // the file's last line, which a parser's line buffer keeps, is a PIN.
    void Write(const std::string& path, const std::string& more = std::string()) const
    {
        std::ofstream out(path, std::ios::binary);
        out << more << content;
        if (!out)
            throw std::runtime_error("cannot write " + path);
    }

    std::vector<std::vector<std::uint8_t>> Patterns() const
    {
        std::vector<std::vector<std::uint8_t>> patterns;
        for (const Secret& secret : secrets)
            patterns.push_back(secret.bytes);
        return patterns;
    }

    std::vector<Secret> secrets;

private:
    std::string content;
};

} // namespace SecretConfiguration
