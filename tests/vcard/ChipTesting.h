#pragma once

// Test helpers: the card manager's initialisation of a boot-loader chip,
// command by command as it sends them, and the four packages it loads.

#include "tests/vcard/FamilyImages.h"
#include "tests/vcard/TestLoadFiles.h"

#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Vcard::Testing {

constexpr const char* kCardManagerKey = "9C3E71A0D54B28F6E1B7035A9D6C42E8";
// The count of historical bytes (15) and the historical bytes of the eID card.
constexpr const char* kEidHistoricalBytes = "0F2249E0177552AFF612259311070399";
// The ATR that follows from them: the eID card's, with the check byte of these bytes.
constexpr const char* kInitialisedAtr = "3BFF1300008131FE452249E0177552AFF6122593110703992D";
// The IAS-ECC applet: A0 00 00 05 01 and the text "iasecc.app".
constexpr const char* kAppletAid = "A0000005016961736563632E617070";

inline Answer SelectRoot(VirtualCard& card, const std::string& key = kChipTransportKey)
{
    return TxData(card, "00A40400", BytesOfHex(key));
}

// SELECT of the issuer security domain, the card manager.
inline Answer SelectCardManager(VirtualCard& card) { return TxData(card, "00A40400", BytesOfHex("A000000151000000")); }

inline Answer Boot(VirtualCard& card) { return Tx(card, "00F0000000"); }
inline Answer Protect(VirtualCard& card) { return Tx(card, "0010000000"); }
inline Answer Fuse(VirtualCard& card) { return Tx(card, "0000000000"); }

// A boot-loader write: the first address byte is the class, the others P1 and P2.
inline Answer Write(VirtualCard& card, const std::string& address, const std::string& data)
{
    return data.empty() ? Tx(card, address.substr(0, 2) + "D6" + address.substr(2) + "00")
                        : TxData(card, address.substr(0, 2) + "D6" + address.substr(2), BytesOfHex(data));
}

// A historical-bytes setting as the card manager writes it: its first byte
// to the first address, the rest to the next.
inline std::vector<Answer> WriteSetting(VirtualCard& card, const std::string& first, const std::string& rest,
                                        const std::string& setting)
{
    return {Write(card, first, setting.substr(0, 2)), Write(card, rest, setting.substr(2))};
}

// The chip configuration: root applet, BOOT, the three card-manager keys,
// the cold and warm historical bytes, PROTECT. Every answer must be 9000.
inline std::vector<Answer> ConfigureChip(VirtualCard& card, const std::string& cold = kEidHistoricalBytes,
                                         const std::string& warm = kEidHistoricalBytes)
{
    std::vector<Answer> answers = {SelectRoot(card), Boot(card), Write(card, "C005B6", kCardManagerKey),
                                   Write(card, "C005E6", kCardManagerKey), Write(card, "C00616", kCardManagerKey)};
    for (const auto& a : WriteSetting(card, "C0030A", "C0030B", cold))
        answers.push_back(a);
    for (const auto& a : WriteSetting(card, "C0032D", "C0032E", warm))
        answers.push_back(a);
    answers.push_back(Protect(card));
    return answers;
}

// The four packages in the order the card manager loads them; the last
// declares the IAS-ECC applet and imports the other three.
inline std::vector<TestPackage> InitialisationPackages()
{
    const Bytes sdo = BytesOfHex("7175766373646F73797374656D");
    const Bytes files = BytesOfHex("7175766366696C6573797374656D");
    const Bytes util = BytesOfHex("717576637574696C");
    return {
        {sdo, {FrameworkPackage()}, {}, 300},
        {files, {FrameworkPackage(), sdo}, {}, 520},
        {util, {FrameworkPackage()}, {}, 64},
        {BytesOfHex(kAppletPackageAid), {FrameworkPackage(), sdo, files, util}, {BytesOfHex(kAppletAid)}, 900},
    };
}

// STORE DATA 00 70 { DF33 01 FF }: the card manager switches itself off.
inline Answer DisableCardManager(VirtualCard& card) { return TxData(card, "80E28000", BytesOfHex("007004DF3301FF")); }

} // namespace Dov::Ziruvorozo::Terminal::Vcard::Testing
