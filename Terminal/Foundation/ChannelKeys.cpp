#include "Terminal/Foundation/ChannelKeys.h"

#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/TerminalException.h"

#include <openssl/crypto.h>

namespace Dov::Ziruvorozo::Terminal {

namespace {

constexpr char Section[] = "ChannelKeys";

void Wipe(std::string& text)
{
    if (!text.empty())
        OPENSSL_cleanse(&text[0], text.size());
}

void Wipe(bytes& value)
{
    if (!value.empty())
        OPENSSL_cleanse(value.data(), value.size());
}

// The entry's key when present, else the default; the length must be one of two.
void Read(const IniReader& reader, const char* entry, const char* defaultHex, std::size_t length, std::size_t orLength,
          bytes& key)
{
    std::string text = reader.GetString(Section, entry, defaultHex);
    bytes value;
    try {
        ToByteVector(text, Encoding::Hex, value);
    } catch (const TerminalException&) {
        value.clear();
    }
    Wipe(text);
    if (value.size() != length && value.size() != orLength) {
        Wipe(value);
        throw TerminalException(ErrorCode::InvalidConfiguration, std::string("Invalid channel key ") + entry + ".");
    }
    Wipe(key);
    key = std::move(value);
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
        Read(reader, "DovEidKeyA", "16D6A78F3FE610070AF124E8C9E9312A", 16, 16, DovEid.Enc);
        Read(reader, "DovEidKeyB", "D9395D12A94DCC311ABCB7A976A0074C", 16, 16, DovEid.Mac);
        Read(reader, "DovEidHealthKeyA", "2F05B0544410466F45E2ACEA5980323B", 16, 16, DovEidHealth.Enc);
        Read(reader, "DovEidHealthKeyB", "50E6E93E42B23160B1B68593037C6C30", 16, 16, DovEidHealth.Mac);
        Read(reader, "PelCorporateKeyA", "C6783633CC130F016594261BE9D430E3", 16, 16, PelCorporate.Enc);
        Read(reader, "PelCorporateKeyB", "2EBAF8462AE9AD2FCCD0234B80F29F35", 16, 16, PelCorporate.Mac);
        Read(reader, "SorCorporateKeyA", "B93139D7BFEB83B0E8F2E5FB731E1DE2", 16, 16, SorCorporate.Enc);
        Read(reader, "SorCorporateKeyB", "E02131B25C148678DFC0AD26854B274C", 16, 16, SorCorporate.Mac);
        Read(reader, "Gen2UserEncKey", "EBF73646F10C12FCD194B16109682FCB7C9623764D2B8F8AFE3F150D3F4F0846", 32, 16,
             Gen2UserEnc);
        Read(reader, "Gen2UserMacKey", "2BEE817326E8AC13CFBFB9B1B43F42030B79122D448DB63F0D7B60AE43368905", 32, 16,
             Gen2UserMac);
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
