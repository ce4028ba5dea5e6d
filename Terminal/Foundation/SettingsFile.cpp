#include "Terminal/Foundation/SettingsFile.h"

#include "Terminal/Foundation/ForkLocks.h"

#include <fcntl.h>
#include <ini.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cerrno>
#include <mutex>

namespace Dov::Ziruvorozo::Terminal {

namespace {

// A file's state as far as telling a rewrite goes: whether it opened, and a
// digest of its bytes. The bytes themselves are not kept: they hold keys.
struct Fingerprint {
    bool opened = false;
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};

    bool operator==(const Fingerprint& other) const { return opened == other.opened && digest == other.digest; }
    bool operator!=(const Fingerprint& other) const { return !(*this == other); }
};

// The state read last: the file's path, its fingerprint and its parse. The
// parse is held weakly: the last reader to let it go destroys it, and its
// entries (keys, PINs) are wiped with it.
struct LastRead {
    LastRead();

    std::mutex lock;
    std::string path;
    std::optional<Fingerprint> fingerprint;
    std::weak_ptr<const SettingsFile> file;
    std::size_t parses = 0;
};

LastRead& Last()
{
    static LastRead last;
    return last;
}

// A fork waits for a parse in progress (it reads memory only), so a child
// finds the lock free.
void TakeBeforeFork()
{
    Last().lock.lock();
}

void ReleaseAfterFork()
{
    Last().lock.unlock();
}

LastRead::LastRead()
{
    ForkLocks::Guard(ForkLocks::Rank::Settings, &TakeBeforeFork, &ReleaseAfterFork);
}

// None when the digest cannot be made: such a state matches no other.
std::optional<Fingerprint> FingerprintOf(const std::optional<bytes>& content)
{
    Fingerprint fingerprint;
    if (!content)
        return fingerprint;
    fingerprint.opened = true;
    unsigned int length = 0;
    if (EVP_Digest(content->data(), content->size(), fingerprint.digest.data(), &length, EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    return fingerprint;
}

// The whole file, read straight into wiping memory so that no stream buffer
// keeps a copy of its keys; none when it cannot be opened. A read that fails
// ends the text there, as it ended the parser's own reading (a directory
// reads as an empty file).
std::optional<bytes> ReadContent(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    std::optional<bytes> content(std::in_place);
    std::size_t used = 0;
    for (;;) {
        if (used == content->size())
            content->resize(used < 4096 ? 4096 : 2 * used);
        const ssize_t got = ::read(descriptor, content->data() + used, content->size() - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    ::close(descriptor);
    content->resize(used);
    return content;
}

struct Cursor {
    const bytes& content;
    std::size_t at;
};

// The parser's reader over the bytes, line by line as fgets hands out a file:
// at most size - 1 bytes, through the first newline, zero bytes included.
char* NextLine(char* line, int size, void* stream)
{
    auto* cursor = static_cast<Cursor*>(stream);
    const bytes& content = cursor->content;
    if (size < 1 || cursor->at >= content.size())
        return nullptr;
    int length = 0;
    while (length + 1 < size && cursor->at < content.size()) {
        const char c = static_cast<char>(content[cursor->at++]);
        line[length++] = c;
        if (c == '\n')
            break;
    }
    line[length] = '\0';
    return line;
}

} // namespace

SettingsFile::SettingsFile(const std::optional<bytes>& content)
{
    if (!content)
        return;
    Cursor cursor{*content, 0};
    result = ini_parse_stream(&NextLine, &cursor, &IniReader::ValueHandler, &entries);
}

std::shared_ptr<const SettingsFile> SettingsFile::Read(const std::string& path)
{
    const std::optional<bytes> content = ReadContent(path);
    const std::optional<Fingerprint> fingerprint = FingerprintOf(content);
    LastRead& last = Last();
    std::lock_guard<std::mutex> guard(last.lock);
    std::shared_ptr<const SettingsFile> file = last.file.lock();
    if (file == nullptr || last.path != path || !fingerprint || last.fingerprint != fingerprint) {
        file = std::make_shared<const SettingsFile>(content);
        last.file = file;
        last.path = path;
        last.fingerprint = fingerprint;
        ++last.parses;
    }
    return file;
}

std::size_t SettingsFile::Parses()
{
    LastRead& last = Last();
    std::lock_guard<std::mutex> guard(last.lock);
    return last.parses;
}

} // namespace Dov::Ziruvorozo::Terminal
