#include "Terminal/Foundation/ChannelKeys.h"

#include "Terminal/Foundation/ChannelKeyDefaults.h"
#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/TerminalException.h"

#include <openssl/crypto.h>

namespace Dov::Ziruvorozo::Terminal {

namespace {

constexpr char Section[] = "ChannelKeys";

void Wipe(bytes& value)
{
    if (!value.empty())
        OPENSSL_cleanse(value.data(), value.size());
}

// The entry's key when present, else the default; the length must be one of two.
void Read(const IniReader& reader, const char* entry, const char* defaultHex, std::size_t length, std::size_t orLength,
          bytes& key)
{
    std::optional<bytes> value = reader.GetHex(Section, entry, defaultHex);
    if (!value || (value->size() != length && value->size() != orLength))
        throw TerminalException(ErrorCode::InvalidConfiguration, std::string("Invalid channel key ") + entry + ".");
    Wipe(key);
    key = std::move(*value);
}

} // namespace

const ChannelKeys& ChannelKeys::Instance()
{
    static const ChannelKeys instance;
    return instance;
}

ChannelKeys::ChannelKeys() : ChannelKeys(GetDllPathAndName() + ".cfg")
{
}

ChannelKeys::ChannelKeys(const std::string& path)
{
    IniReader reader;
    const int result = reader.Parse(path);
    if (result > 0)
        throw TerminalException(ErrorCode::InvalidConfiguration, "Invalid configuration at line " + std::to_string(result));
    // A file that cannot be read leaves every default in force.
    try {
        Read(reader, "DovEidKeyA", ChannelKeyDefaults::DovEidKeyA, 16, 16, DovEid.Enc);
        Read(reader, "DovEidKeyB", ChannelKeyDefaults::DovEidKeyB, 16, 16, DovEid.Mac);
        Read(reader, "DovEidHealthKeyA", ChannelKeyDefaults::DovEidHealthKeyA, 16, 16, DovEidHealth.Enc);
        Read(reader, "DovEidHealthKeyB", ChannelKeyDefaults::DovEidHealthKeyB, 16, 16, DovEidHealth.Mac);
        Read(reader, "PelCorporateKeyA", ChannelKeyDefaults::PelCorporateKeyA, 16, 16, PelCorporate.Enc);
        Read(reader, "PelCorporateKeyB", ChannelKeyDefaults::PelCorporateKeyB, 16, 16, PelCorporate.Mac);
        Read(reader, "SorCorporateKeyA", ChannelKeyDefaults::SorCorporateKeyA, 16, 16, SorCorporate.Enc);
        Read(reader, "SorCorporateKeyB", ChannelKeyDefaults::SorCorporateKeyB, 16, 16, SorCorporate.Mac);
        Read(reader, "Gen2UserEncKey", ChannelKeyDefaults::Gen2UserEncKey, 32, 16, Gen2UserEnc);
        Read(reader, "Gen2UserMacKey", ChannelKeyDefaults::Gen2UserMacKey, 32, 16, Gen2UserMac);
    } catch (...) {
        WipeKeys();
        throw;
    }
}

ChannelKeys::~ChannelKeys()
{
    WipeKeys();
}

void ChannelKeys::WipeKeys() noexcept
{
    for (bytes* key : {&DovEid.Enc, &DovEid.Mac, &DovEidHealth.Enc, &DovEidHealth.Mac, &PelCorporate.Enc,
                       &PelCorporate.Mac, &SorCorporate.Enc, &SorCorporate.Mac, &Gen2UserEnc, &Gen2UserMac})
        Wipe(*key);
}

} // namespace Dov::Ziruvorozo::Terminal
