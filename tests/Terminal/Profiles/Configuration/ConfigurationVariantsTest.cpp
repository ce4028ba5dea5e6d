// What each family does with the parts of a job that may be absent, with
// type texts written in other ways, and when the card refuses a command
// half-way.
#include "tests/Terminal/Profiles/Configuration/ConfigurationFixture.h"
#include "tests/Terminal/Profiles/Configuration/SentCommands.h"
#include "tests/Terminal/Support/CatchTerminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

namespace V = TestValues;

// Hexadecimal text of ASCII.
std::string AsciiHex(const std::string& text)
{
    // Each character's byte becomes two hex digits, so "12" gives "3132"; tests compare this with
    // the hex text the card was sent.
    return ToString(bytes(text.begin(), text.end()), Encoding::Hex);
}

// A line counts only if it equals a whole log line; text that merely appears inside a line does
// not match.
bool Logged(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The adjacent literals join into one command text, which must equal one whole logical command.
bool SentStatus(const RecordingHandler& handler)
{
    const auto sent = handler.LogicalHex();
    return std::find(sent.begin(), sent.end(), "8080000001" "02" "00") != sent.end();
}

// The value written into a PIN object (7F41/82), as hexadecimal text.
std::string PinValue(const RecordingHandler& handler, const std::string& reference)
{
    // Takes the first PUT DATA whose hex holds "BF81" plus the reference, then the first "82"
    // after the next "7F41" found after it.
    for (const auto& data : PutDataSent(handler)) {
        const std::size_t at = data.find("BF81" + reference);
        // When the reference is absent, the search starts at the end of the text, so value is npos
        // and the loop moves to the next command.
        const std::size_t value = data.find("82", data.find("7F41", at == std::string::npos ? data.size() : at));
        if (at != std::string::npos && value != std::string::npos) {
            // The two hex digits after "82" give the value's byte count, so "06" returns the next
            // 12 hex digits.
            const std::size_t length = std::stoul(data.substr(value + 2, 2), nullptr, 16);
            return data.substr(value + 4, length * 2);
        }
    }
    // Returns empty when no command holds the object, so the size checks that use it fail instead
    // of reading garbage.
    return {};
}

using ConfigurationVariants = ConfigurationTest;

// Removes the PINs, the asymmetric key list and the symmetric keys to check that the holder PIN is
// drawn and the key objects are left out.
TEST_F(ConfigurationVariants, EidJobWithoutPinsKeysOrDeviceKeyDrawsThePinAndLeavesThemOut)
{
    const auto job = EidSampleJob();
    job->Chip().Pins = nullptr;
    job->Chip().AsymmetricKeys->AsymmetricKey.clear();
    job->Chip().SymmetricKeys = nullptr;
    Configure(CardFamily::DovEid, job->Chip());

    // The holder PIN: eight letters and digits, written unannounced, right
    // before the signature PIN.
    const std::string holder = PinValue(*handler, "02");
    // Sixteen hex digits means a drawn PIN of eight bytes.
    ASSERT_EQ(holder.size(), 16u);
    const auto lines = LogLines();
    EXPECT_FALSE(Logged(lines, "Create SDO.PinCH object."));
    const auto sign = std::find(lines.begin(), lines.end(), "Create SDO.PinSign object.");
    ASSERT_NE(sign, lines.end());
    // Without its own log line, the drawn PIN is found by position: the line just before the
    // signature PIN's must be the CA certificate's.
    EXPECT_EQ(*(sign - 1), "Personalize EF.CertCHCA file.");
    EXPECT_NE(holder, PinValue(*handler, "01"));
    // The PIN under reference 05 is ten bytes, given as twenty hex digits.
    EXPECT_EQ(PinValue(*handler, "05").size(), 20u);

    EXPECT_FALSE(PutDataFor(*handler, "BF9001"));
    EXPECT_FALSE(PutDataFor(*handler, "BF9002"));
    EXPECT_FALSE(PutDataFor(*handler, "BF8A0A"));
    EXPECT_TRUE(PutDataFor(*handler, "BFFB0F"));
    EXPECT_TRUE(SentStatus(*handler));
}

TEST_F(ConfigurationVariants, EidJobWithOnlyASignatureCertificateLeavesTheOthersEmpty)
{
    const auto job = EidSampleJob();
    auto& certificates = job->Chip().Certificates->Certificate;
    // Dropping the first and last entries leaves only the middle certificate, whose content goes
    // to C002.
    certificates.erase(certificates.begin());
    certificates.pop_back();
    Configure(CardFamily::DovEid, job->Chip());

    for (const char* id : {"C001", "C006"}) {
        ASSERT_TRUE(CreatedFcp(*handler, id));
        // Characters 4 to 11 of the FCP hex are the bytes after its first tag and length, so this
        // compares that part of each empty certificate file.
        EXPECT_EQ(CreatedFcp(*handler, id)->substr(4, 8), "80020004") << id;
        EXPECT_FALSE(WrittenContent(*handler, std::string("C000") + id)) << id;
    }
    EXPECT_TRUE(WrittenContent(*handler, "C000C002"));
    // The signing service got the two empty certificates as empty data groups.
    const auto request = signingService.LastRequest();
    ASSERT_TRUE(request);
    // Groups 4 and 6 are the dropped certificates, and group 5 is the one kept.
    EXPECT_TRUE(request->dataGroups[4].empty());
    EXPECT_FALSE(request->dataGroups[5].empty());
    EXPECT_TRUE(request->dataGroups[6].empty());
}

TEST_F(ConfigurationVariants, HealthJobWithoutPinsKeysOrDeviceKeyTakesTheConfiguredDefaults)
{
    const auto job = HealthSampleJob();
    job->Chip().Pins = nullptr;
    job->Chip().AsymmetricKeys = nullptr;
    job->Chip().SymmetricKeys->SymmetricKey.clear();
    Configure(CardFamily::DovEidHealth, job->Chip());

    // Without job PINs, the holder PIN is the configured default, written as its ASCII bytes.
    EXPECT_EQ(PinValue(*handler, "02"), AsciiHex(V::HealthHolderPin));
    // The four key objects exist, none holds a key.
    for (const char* object : {"BF9001", "BFA001", "BF9003", "BFA003"}) {
        // Each object is created with its "A0" part but gets no key part starting "7F4".
        EXPECT_TRUE(PutDataFor(*handler, object, "A0")) << object;
        EXPECT_FALSE(PutDataFor(*handler, object, "7F4")) << object;
    }
    // The device-admin object carries the two configured keys, each under its own tag.
    EXPECT_TRUE(PutDataFor(*handler, "BF8A0A", std::string("A2249010") + V::HealthAdminMac + "9110" + V::HealthAdminEnc));
    const auto lines = LogLines();
    EXPECT_FALSE(Logged(lines, "Set value from XML."));
    EXPECT_FALSE(Logged(lines, "Retrieve SDO.DevAdmin object from XML."));
    EXPECT_TRUE(Logged(lines, "Create SDO.DevAdmin object."));
    EXPECT_FALSE(PutDataFor(*handler, "BFFB0B"));
    EXPECT_FALSE(PutDataFor(*handler, "BFFB0C"));
    EXPECT_TRUE(SentStatus(*handler));
}

TEST_F(ConfigurationVariants, PelJobWithoutKeysLeavesTheProfileKeyInBoth)
{
    const auto job = PelSampleJob();
    job->Chip().AsymmetricKeys = nullptr;
    job->Chip().Picture = nullptr;
    Configure(CardFamily::PelCorporate, job->Chip());

    // The profile's own key components stay in both key objects, because the job supplies no key
    // to replace them.
    const std::string& p = PelKeyComponents()[0];
    EXPECT_TRUE(PutDataFor(*handler, "BF9001", "7F48"));
    EXPECT_TRUE(PutDataFor(*handler, "BF9001", p));
    EXPECT_TRUE(PutDataFor(*handler, "BF9002", p));
    const auto lines = LogLines();
    EXPECT_TRUE(Logged(lines, "Create SDO.PrKCHAuth object."));
    EXPECT_TRUE(Logged(lines, "Create SDO.PrKCHSign object."));
    EXPECT_FALSE(Logged(lines, "Personalize SDO.PrKCHAuth object."));
    EXPECT_FALSE(Logged(lines, "Personalize SDO.PrKCHSign object."));
    // No picture: no picture file, no line for it.
    EXPECT_FALSE(CreatedFcp(*handler, "CD02"));
    EXPECT_FALSE(Logged(lines, "Prepare EF.Picture file."));
}

TEST_F(ConfigurationVariants, SorJobWithAPinAndNoPictureOrCertificates)
{
    const auto job = SorSampleJob();
    // The type text " 1" has a leading space, which is still read as type 1 and gives the holder
    // PIN.
    job->AddPin(" 1", bytes{'6', '5', '4', '3', '2', '1'});
    job->Chip().Picture = nullptr;
    job->Chip().Certificates = nullptr;
    Configure(CardFamily::SorCorporate, job->Chip());

    EXPECT_EQ(PinValue(*handler, "02"), AsciiHex("654321"));
    EXPECT_FALSE(CreatedFcp(*handler, "CD02"));
    for (const char* id : {"C001", "C002"}) {
        ASSERT_TRUE(CreatedFcp(*handler, id));
        EXPECT_EQ(CreatedFcp(*handler, id)->substr(4, 8), "80020004");
    }
    const auto lines = LogLines();
    EXPECT_TRUE(Logged(lines, "Create SDO.PinCH object."));
    EXPECT_FALSE(Logged(lines, "Prepare EF.Portrait file."));
    // The place of birth, residence, employer, department and function stay off the card.
    const auto identity = WrittenContent(*handler, "CD00CD01");
    ASSERT_TRUE(identity);
    // Each job text must not appear in the identity file's content, checked in its hex form.
    for (const auto* text : {job->Chip().BirthPlace, job->Chip().Residence, job->Chip().Employer,
                             job->Chip().Department, job->Chip().Function})
        EXPECT_EQ(identity->find(AsciiHex(*text)), std::string::npos) << *text;
}

TEST_F(ConfigurationVariants, TypeTextsAreReadAsTheirLeadingNumber)
{
    const auto job = EidSampleJob();
    auto& certificates = job->Chip().Certificates->Certificate;
    // Each type text below is changed, and each must still land where its leading number leads:
    // "262" ends up in C006, "1x" as holder PIN 123456, "+2" as key 02.
    certificates[0].type = "01";
    certificates[1].type = " 2";
    certificates[2].type = "262"; // 6 + 256
    job->Chip().Pins->Pin[0].type = "1x";
    job->Chip().AsymmetricKeys->AsymmetricKey[1].type = "+2";
    Configure(CardFamily::DovEid, job->Chip());

    EXPECT_TRUE(WrittenContent(*handler, "C000C006"));
    EXPECT_EQ(PinValue(*handler, "02"), AsciiHex("123456"));
    EXPECT_TRUE(PutDataFor(*handler, "BF9002", "7F48"));
}

TEST_F(ConfigurationVariants, SecretsNeverReachTheLog)
{
    const auto job = EidSampleJob();
    Configure(CardFamily::DovEid, job->Chip());
    const auto& m = TestMaterial::Get();
    const std::string log = LogText();
    ASSERT_FALSE(log.empty());
    // Each secret is checked in its plain and hex forms, along with the first 32 hex digits of the
    // private key's first CRT part.
    for (const std::string& secret :
         {std::string("123456"), AsciiHex("123456"), std::string(V::DovEidKeyA), std::string(V::DevPersoEnc),
          std::string("00112233445566778899AABBCCDDEEFF"), CrtHex(m.rsa2048Private, 128)[0].substr(0, 32)})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    // The random PINs neither.
    for (const char* reference : {"01", "05"}) {
        const std::string value = PinValue(*handler, reference);
        // The drawn PINs are turned back into raw bytes, because the log would show them as text,
        // not hex.
        const bytes raw = ToByteVector(value, Encoding::Hex);
        EXPECT_EQ(log.find(std::string(raw.begin(), raw.end())), std::string::npos);
    }
}

TEST_F(ConfigurationVariants, ACardRefusalStopsTheRunWithoutTheStatusAndEndsTheTransaction)
{
    // The CREATE FILE of EF.CIAInfo: the card already holds such a file.
    const auto job = EidSampleJob();
    // Refusals count wire commands from one, so command 11 is the CREATE FILE; it is still
    // counted, and nothing is sent after it.
    handler->refusal = RecordingHandler::Refusal{11, 0x6A89};
    const TerminalException e = CatchTerminal([&] { Configure(CardFamily::DovEid, job->Chip()); });
    EXPECT_EQ(e.Code(), -5);
    // The exception message carries the refused status word as four hex digits.
    EXPECT_EQ(e.message, "6A89");
    EXPECT_EQ(handler->WireCount(), 11u);
    EXPECT_EQ(CreatedFcp(*handler, "5032").has_value(), true);
    EXPECT_FALSE(SentStatus(*handler));
    ASSERT_EQ(handler->transactions.size(), 1u);
    // The transaction ends at the refused command, and the status command is never sent.
    EXPECT_EQ(handler->transactions[0].end, 11u);
    EXPECT_EQ(LogLines().back(), "Create EF.CIAInfo file.");
}

// A card whose CREATE FILE leaves the folder current refuses the content
// sent straight after it: the file is then selected and written, and the run
// goes on.
TEST_F(ConfigurationVariants, ACardThatKeepsTheFolderCurrentHasTheNewFileSelectedAndWritten)
{
    const auto job = EidSampleJob();
    // EF.SN: deleted (3 commands), created (SELECT MF, CREATE FILE), then written.
    handler->refusal = RecordingHandler::Refusal{6, 0x6986};
    Configure(CardFamily::DovEid, job->Chip());

    const auto wire = handler->WireHex();
    ASSERT_GT(wire.size(), 9u);
    EXPECT_EQ(wire[4].substr(0, 8), "00E00000");
    EXPECT_EQ(wire[5].substr(0, 8), "00D60000");
    EXPECT_EQ(wire[6], "00A4000C023F0000");
    EXPECT_EQ(wire[7], "00A4090402D00300");
    // The retried write must match the refused one byte for byte.
    EXPECT_EQ(wire[8], wire[5]);
    EXPECT_EQ(CommandData(wire[8]), "5A0A43524F000000A1B2C3FF");
    EXPECT_TRUE(SentStatus(*handler));
}

TEST_F(ConfigurationVariants, ABlankCardWithoutSerialNumberFileFailsAtItsDeletion)
{
    const auto job = PelSampleJob();
    // The second command, part of the EF.SN deletion, is refused, so the run stops after two
    // commands.
    handler->refusal = RecordingHandler::Refusal{2, 0x6A82};
    const TerminalException e = CatchTerminal([&] { Configure(CardFamily::PelCorporate, job->Chip()); });
    EXPECT_EQ(e.Code(), -5);
    EXPECT_EQ(e.message, "6A82");
    EXPECT_EQ(handler->WireCount(), 2u);
    EXPECT_EQ(LogLines().back(), "Delete existing EF.SN file.");
}

TEST_F(ConfigurationVariants, AnInvalidConfigurationValueIsRefusedBeforeAnyCommand)
{
    // The value is rejected while the configuration is read, so the wire count stays at zero.
    WriteConfiguration({{"CardConfiguration.SorDevPersoMacKey", "0011"}});
    const auto job = SorSampleJob();
    const TerminalException e = CatchTerminal([&] { Configure(CardFamily::SorCorporate, job->Chip()); });
    EXPECT_EQ(e.Code(), -11);
    EXPECT_EQ(e.message, "Invalid card configuration value SorDevPersoMacKey.");
    EXPECT_EQ(handler->WireCount(), 0u);
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
