#include "Terminal/Foundation/ChipKeys.h"

#include "Terminal/Card/SecretWipe.h"
#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/TerminalException.h"

#include <cctype>

namespace Dov::Ziruvorozo::Terminal {

namespace {

constexpr char Section[] = "ChipKeys";
constexpr std::size_t KeyTextLength = 32;

std::string Read(const IniReader& reader, const char* entry, const char* defaultHex)
{
    std::string text = reader.GetString(Section, entry, defaultHex);
    bool valid = text.size() == KeyTextLength;
    for (const char c : text)
        valid = valid && std::isxdigit(static_cast<unsigned char>(c)) != 0;
    if (!valid) {
        WipeSecret(text);
        throw TerminalException(ErrorCode::InvalidConfiguration, std::string("Invalid chip key ") + entry + ".");
    }
    return text;
}

} // namespace

ChipKeys::ChipKeys() : ChipKeys(GetDllPathAndName() + ".cfg")
{
}

ChipKeys::ChipKeys(const std::string& path)
{
    IniReader reader;
    const int result = reader.Parse(path);
    if (result > 0)
        throw TerminalException(ErrorCode::InvalidConfiguration,
                                "Invalid configuration at line " + std::to_string(result));
    // A file that cannot be read leaves the defaults in force.
    TransportKey = Read(reader, "TransportKey", "8B5E0F3A6C17D2944AE3B1C70F69D25B");
    try {
        CardManagerKey = Read(reader, "CardManagerKey", "9C3E71A0D54B28F6E1B7035A9D6C42E8");
    } catch (...) {
        WipeSecret(TransportKey);
        throw;
    }
}

ChipKeys::~ChipKeys()
{
    WipeSecret(TransportKey);
    WipeSecret(CardManagerKey);
}

} // namespace Dov::Ziruvorozo::Terminal
