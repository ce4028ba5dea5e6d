/*
 * Drives a blank chip's set-up and an applet's installation through the card object's command
 * handler. InitializeChip checks and converts every input before sending anything. Then, under the
 * card's lock, it runs one fixed sequence: select with the transport key, boot, write the three
 * keys, write each answer-to-reset pair, protect and, when asked, fuse. Each answer-to-reset value
 * is carried as a record that pairs its two parts with their two write addresses and a log line.
 * InstallApplet sends a single INSTALL with fixed privileges and parameters.
 */
#include "Terminal/Card/CardManager.h"

#include "Terminal/Card/CardBase.h"
#include "Terminal/Card/CardLock.h"
#include "Terminal/Card/ChipCommands.h"
#include "Terminal/Card/GlobalPlatform.h"
#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/TerminalException.h"

#include <array>

namespace Dov::Ziruvorozo::Terminal {

namespace {

// Key text length: 32 hexadecimal characters make one 16-byte key.
constexpr std::size_t CardManagerKeyTextLength = 32;

// Privilege byte sent with every InstallApplet.
const bytes AppletPrivileges{0x04};
// Application-specific parameters (C9), empty.
const bytes AppletInstallParameters{0xC9, 0x00};

// One value of the answer to reset: its first byte and the rest go to two
// boot-loader addresses.
struct AnswerToResetValue {
    // Exactly one byte; Split refuses anything else.
    bytes first;
    // Empty when the value text is only two characters long.
    bytes rest;
    std::array<std::uint8_t, 3> firstAddress;
    std::array<std::uint8_t, 3> restAddress;
    const char* logLine;
};

// Splits hexadecimal text into its first byte and the rest. "3B8F80" gives first {3B} and rest {8F
// 80}; "3B" gives an empty rest. It throws unless the first two characters convert to exactly one
// byte.
AnswerToResetValue Split(const std::string& text, std::array<std::uint8_t, 3> firstAddress,
                         std::array<std::uint8_t, 3> restAddress, const char* logLine)
{
    AnswerToResetValue value{{}, {}, firstAddress, restAddress, logLine};
    value.first = ToByteVector(text.substr(0, 2), Encoding::Hex);
    if (text.size() > 2)
        value.rest = ToByteVector(text.substr(2), Encoding::Hex);
    if (value.first.size() != 1)
        throw TerminalException(ErrorCode::InvalidArgument, "Input size different than expected.");
    return value;
}

bytes Address(const std::array<std::uint8_t, 3>& address)
{
    return bytes(address.begin(), address.end());
}

// Logs at Info level through the log that CardBase shares.
void Info(const char* line)
{
    CardBase::GetLog()->Append(LogLevel::Info, line);
}

} // namespace

CardManager::CardManager(ICommandHandler& handler, const std::string& name) : ComplexCardObject(handler, name) {}

void CardManager::InitializeChip(const std::string& transportKey, const std::string& cardManagerKey1,
                                 const std::string& cardManagerKey2, const std::string& cardManagerKey3,
                                 const std::string& coldHistoricalBytes, const std::string& warmHistoricalBytes,
                                 const std::string& coldIoBytes, const std::string& warmIoBytes, bool fuse)
{
    Info("Initializing Chip...");
    // Pointers let the three key texts be checked in one loop without copying them.
    const std::array<const std::string*, 3> keyTexts{&cardManagerKey1, &cardManagerKey2, &cardManagerKey3};
    // The transport key is checked only for being empty; its length is left to the hexadecimal
    // conversion and to the chip.
    if (transportKey.empty())
        throw TerminalException(ErrorCode::InvalidArgument, "All required parameters not sent");
    for (const std::string* key : keyTexts)
        if (key->empty())
            throw TerminalException(ErrorCode::InvalidArgument, "All required parameters not sent");
    // The length is checked on the text, before conversion, so a key of 31 or 33 characters is
    // refused here with "Wrong key size".
    for (const std::string* key : keyTexts)
        if (key->size() != CardManagerKeyTextLength)
            throw TerminalException(ErrorCode::InvalidArgument, "Wrong key size");

    // Every value is converted before the first command: a chip set up
    // halfway cannot be taken back.
    const bytes transport = ToByteVector(transportKey, Encoding::Hex);
    const std::array<bytes, 3> keys{ToByteVector(cardManagerKey1, Encoding::Hex),
                                    ToByteVector(cardManagerKey2, Encoding::Hex),
                                    ToByteVector(cardManagerKey3, Encoding::Hex)};
    // The list order (cold IO, warm IO, cold historical, warm historical) is the order the writes
    // reach the chip, whatever the argument order. Empty texts are skipped and nothing is written
    // for them.
    std::vector<AnswerToResetValue> answerToReset;
    if (!coldIoBytes.empty())
        answerToReset.push_back(Split(coldIoBytes, {0xC0, 0x02, 0xFA}, {0xC0, 0x02, 0xFB}, "Cold IO bytes set\n"));
    if (!warmIoBytes.empty())
        answerToReset.push_back(Split(warmIoBytes, {0xC0, 0x03, 0x1D}, {0xC0, 0x03, 0x1E}, "Warm IO bytes set\n"));
    if (!coldHistoricalBytes.empty())
        answerToReset.push_back(
            Split(coldHistoricalBytes, {0xC0, 0x03, 0x0A}, {0xC0, 0x03, 0x0B}, "Cold hist. bytes set\n"));
    if (!warmHistoricalBytes.empty())
        answerToReset.push_back(
            Split(warmHistoricalBytes, {0xC0, 0x03, 0x2D}, {0xC0, 0x03, 0x2E}, "Warm hist. bytes set\n"));

    // One handler serves the whole sequence, so the lock and every command use the same card.
    const auto handler = GetCommandHandler();
    // The whole set-up reaches the chip without another thread's commands.
    const CardLock lock(*handler);

    Select(*handler, transport);
    Info("Root applet selected");
    Boot(*handler);
    Info("Boot successful");

    const std::array<std::array<std::uint8_t, 3>, 3> keyAddresses{
        {{0xC0, 0x05, 0xB6}, {0xC0, 0x05, 0xE6}, {0xC0, 0x06, 0x16}}};
    // keyAddresses[i] receives keys[i], so the three arguments land in their own fixed places.
    for (std::size_t i = 0; i < keys.size(); ++i)
        Write(*handler, Address(keyAddresses[i]), keys[i]);
    Info("Card Manager keys written\n");

    for (const AnswerToResetValue& value : answerToReset) {
        Write(*handler, Address(value.firstAddress), value.first);
        // The rest is written even when it is empty.
        Write(*handler, Address(value.restAddress), value.rest);
        Info(value.logLine);
    }

    // Protect follows every write, and Fuse follows Protect only when `fuse` is set.
    Protect(*handler);
    Info("Card protected\n");
    if (fuse) {
        Fuse(*handler);
        Info("Card fused\n");
    }
}

void CardManager::InstallApplet(const std::string& packageAid, const std::string& appletAid,
                                const std::string& instanceAid)
{
    // All three AIDs are converted before the command, so bad text is refused before anything
    // reaches the card.
    const bytes package = ToByteVector(packageAid, Encoding::Hex);
    const bytes applet = ToByteVector(appletAid, Encoding::Hex);
    const bytes instance = ToByteVector(instanceAid, Encoding::Hex);
    // The final nullopt sends no install token.
    Install(*GetCommandHandler(), InstallParameter::InstallAndMakeSelectable, package, applet, instance,
            AppletPrivileges, AppletInstallParameters, std::nullopt);
}

} // namespace Dov::Ziruvorozo::Terminal
