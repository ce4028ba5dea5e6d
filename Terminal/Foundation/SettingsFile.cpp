#include "Terminal/Foundation/SettingsFile.h"

#include "Terminal/Foundation/ForkLocks.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <mutex>

namespace Dov::Ziruvorozo::Terminal {

namespace {

// The state read last: the file's path and its parse, held weakly: the last
// reader to let the parse go destroys it, and with it its entries (keys,
// PINs, wiped) and the digest that told its bytes.
struct LastRead {
    LastRead();

    std::mutex lock;
    std::string path;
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

} // namespace

SettingsFile::Fingerprint SettingsFile::FingerprintOf(const std::optional<bytes>& content)
{
    Fingerprint fingerprint;
    if (!content)
        return fingerprint;
    fingerprint.opened = true;
    unsigned int length = 0;
    if (EVP_Digest(content->data(), content->size(), fingerprint.digest.data(), &length, EVP_sha256(), nullptr) != 1)
        fingerprint.made = false;
    return fingerprint;
}

SettingsFile::SettingsFile(const std::optional<bytes>& content, const Fingerprint& fingerprint)
    : fingerprint(fingerprint)
{
    if (content)
        result = entries.ParseContent(*content);
}

SettingsFile::~SettingsFile()
{
    OPENSSL_cleanse(fingerprint.digest.data(), fingerprint.digest.size());
}

bool SettingsFile::Fingerprint::operator==(const Fingerprint& other) const
{
    // A digest that could not be made matches no other state.
    return made && other.made && opened == other.opened && digest == other.digest;
}

std::shared_ptr<const SettingsFile> SettingsFile::Read(const std::string& path)
{
    const std::optional<bytes> content = ReadSecretFile(path);
    Fingerprint fingerprint = FingerprintOf(content);
    std::shared_ptr<const SettingsFile> file;
    {
        LastRead& last = Last();
        std::lock_guard<std::mutex> guard(last.lock);
        file = last.file.lock();
        if (file == nullptr || last.path != path || !(file->fingerprint == fingerprint)) {
            file.reset(new SettingsFile(content, fingerprint));
            last.file = file;
            last.path = path;
            ++last.parses;
        }
    }
    OPENSSL_cleanse(fingerprint.digest.data(), fingerprint.digest.size());
    return file;
}

std::size_t SettingsFile::Parses()
{
    LastRead& last = Last();
    std::lock_guard<std::mutex> guard(last.lock);
    return last.parses;
}

} // namespace Dov::Ziruvorozo::Terminal
