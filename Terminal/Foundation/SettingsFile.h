#pragma once

#include "Terminal/Foundation/Conversions.h"
#include "Terminal/Foundation/INI.h"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// One parse of a configuration file, shared by the settings classes that read
// it (SettingsSection). Readers alive at the same time share the parse of the
// state read last as long as the file's bytes stay the same; any other bytes
// are parsed anew on the next read. The bytes themselves decide, not the
// file's time stamp or size: a test or an administrator may rewrite the file
// with a value of the same length within one tick of the file system's clock.
// The file holds keys and PINs, so the process keeps neither its bytes nor,
// beyond its readers, its parse: the last reader to let the parse go destroys
// it, its entries wiped, and with it the digest of the bytes it was made
// from (of low-entropy PINs in a known layout, a digest would confirm a
// guess). The next read parses again.
class SettingsFile {
public:
    // The file at `path` as it stands now. Never raises: a file that cannot be
    // read or does not parse says so in Result().
    static std::shared_ptr<const SettingsFile> Read(const std::string& path);

    // How many parses the process has made: one per state of the file read
    // while a parse of it was in use, one more each time the file is read
    // again after its last reader let its parse go.
    static std::size_t Parses();

    ~SettingsFile();
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    // 0 parsed; -1 the file could not be opened; otherwise the number of its
    // first line that failed (the lines after it are parsed all the same).
    int Result() const { return result; }
    // The entries, none when the file could not be opened. Values may be keys:
    // they are wiped when the parse goes.
    const IniReader& Entries() const { return entries; }

private:
    // A file's state as far as telling a rewrite goes: whether it opened, and
    // a digest of its bytes.
    struct Fingerprint {
        bool opened = false;
        bool made = true;
        std::array<unsigned char, 32> digest{};

        bool operator==(const Fingerprint& other) const;
    };
    static Fingerprint FingerprintOf(const std::optional<bytes>& content);

    // Parses `content` as the file's text; none stands for a file that could
    // not be opened.
    SettingsFile(const std::optional<bytes>& content, const Fingerprint& fingerprint);

    IniReader entries;
    int result = -1;
    Fingerprint fingerprint;
};

} // namespace Dov::Ziruvorozo::Terminal
