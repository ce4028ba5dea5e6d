/*
 * Fills every card family's channel keys from a single reading of section ChannelKeys. Each entry
 * has a compiled-in default from ChannelKeyDefaults and a length check chosen by card generation.
 */
#include "Terminal/Foundation/ChannelKeys.h"

#include "Terminal/Foundation/ChannelKeyDefaults.h"
#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/SettingsSection.h"

namespace Dov::Ziruvorozo::Terminal {

namespace {

// First-generation keys are two-key triple DES, so they must be exactly 16 bytes; 8 or 24 bytes
// are refused here even though nDES accepts them.
bool FirstGenerationKey(const bytes& key)
{
    return key.size() == 16;
}

// AES-256, or AES-128.
bool SecondGenerationKey(const bytes& key)
{
    return key.size() == 32 || key.size() == 16;
}

} // namespace

// The configuration path is looked up afresh at each construction.
ChannelKeys::ChannelKeys() : ChannelKeys(GetConfigurationPath())
{
}

ChannelKeys::ChannelKeys(const std::string& path)
{
    // One SettingsSection object serves all ten entries, so every key comes from the same reading
    // of the file.
    const SettingsSection keys(path, "ChannelKeys", "Invalid channel key ");
    namespace Default = ChannelKeyDefaults;
    DovEid.Enc = keys.Hex("DovEidKeyA", Default::DovEidKeyA, FirstGenerationKey);
    DovEid.Mac = keys.Hex("DovEidKeyB", Default::DovEidKeyB, FirstGenerationKey);
    DovEidHealth.Enc = keys.Hex("DovEidHealthKeyA", Default::DovEidHealthKeyA, FirstGenerationKey);
    DovEidHealth.Mac = keys.Hex("DovEidHealthKeyB", Default::DovEidHealthKeyB, FirstGenerationKey);
    PelCorporate.Enc = keys.Hex("PelCorporateKeyA", Default::PelCorporateKeyA, FirstGenerationKey);
    PelCorporate.Mac = keys.Hex("PelCorporateKeyB", Default::PelCorporateKeyB, FirstGenerationKey);
    SorCorporate.Enc = keys.Hex("SorCorporateKeyA", Default::SorCorporateKeyA, FirstGenerationKey);
    SorCorporate.Mac = keys.Hex("SorCorporateKeyB", Default::SorCorporateKeyB, FirstGenerationKey);
    Gen2UserEnc = keys.Hex("Gen2UserEncKey", Default::Gen2UserEncKey, SecondGenerationKey);
    Gen2UserMac = keys.Hex("Gen2UserMacKey", Default::Gen2UserMacKey, SecondGenerationKey);
}

} // namespace Dov::Ziruvorozo::Terminal
