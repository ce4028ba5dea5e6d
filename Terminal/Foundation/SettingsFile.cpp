#include "Terminal/Foundation/SettingsFile.h"

#include <fcntl.h>
#include <ini.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace Dov::Ziruvorozo::Terminal {

namespace {

// The state read last: the file's path and bytes, and their parse.
struct LastRead {
    std::mutex lock;
    std::string path;
    std::optional<bytes> content;
    std::shared_ptr<const SettingsFile> file;
    std::size_t parses = 0;
};

LastRead& Last()
{
    static LastRead last;
    return last;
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
    std::optional<bytes> content = ReadContent(path);
    LastRead& last = Last();
    std::lock_guard<std::mutex> guard(last.lock);
    if (last.file == nullptr || last.path != path || last.content != content) {
        last.file = std::make_shared<const SettingsFile>(content);
        last.path = path;
        last.content = std::move(content);
        ++last.parses;
    }
    return last.file;
}

std::size_t SettingsFile::Parses()
{
    LastRead& last = Last();
    std::lock_guard<std::mutex> guard(last.lock);
    return last.parses;
}

} // namespace Dov::Ziruvorozo::Terminal
