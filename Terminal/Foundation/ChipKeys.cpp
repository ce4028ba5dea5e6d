/*
 * Reads the two chip set-up keys from section ChipKeys and keeps them as text for the card
 * manager. The text is wiped when the object is destroyed.
 */
#include "Terminal/Foundation/ChipKeys.h"

#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/SettingsSection.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>

namespace Dov::Ziruvorozo::Terminal {

namespace {

// The card manager passes the keys on as text: 32 hexadecimal digits.
bool KeyText(const bytes& text)
{
    // The entry is checked as characters: exactly 32 hexadecimal digits of either case. Taking
    // each character as uint8_t keeps the value passed to isxdigit non-negative.
    return text.size() == 32
           && std::all_of(text.begin(), text.end(), [](std::uint8_t c) { return std::isxdigit(c) != 0; });
}

void Wipe(std::string& text)
{
    if (!text.empty())
        OPENSSL_cleanse(&text[0], text.size());
}

} // namespace

ChipKeys::ChipKeys() : ChipKeys(GetConfigurationPath())
{
}

ChipKeys::ChipKeys(const std::string& path)
{
    const SettingsSection keys(path, "ChipKeys", "Invalid chip key ");
    const bytes transport = keys.Secret("TransportKey", "8B186020F5117888298871BF80002B31", KeyText);
    const bytes cardManager = keys.Secret("CardManagerKey", "9CF7FE0DCC56BEA1816308291D4526D1", KeyText);
    // The keys are copied out of self-wiping bytes into plain strings, which is why the destructor
    // has to wipe the strings itself.
    TransportKey.assign(transport.begin(), transport.end());
    CardManagerKey.assign(cardManager.begin(), cardManager.end());
}

ChipKeys::~ChipKeys()
{
    Wipe(TransportKey);
    Wipe(CardManagerKey);
}

} // namespace Dov::Ziruvorozo::Terminal
