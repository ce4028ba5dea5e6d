// The module's tables: token labels and serial numbers, which certificates a
// slot's sessions show, the mechanisms, the caller-buffer rules, what a
// card's refusal means and the result a host gets for a card failure.
#include "pkcs11/CallerBuffer.h"
#include "pkcs11/CardFailureResult.h"
#include "pkcs11/CardRefusal.h"
#include "pkcs11/Mechanisms.h"
#include "pkcs11/SessionCertificates.h"
#include "pkcs11/TokenLabels.h"

#include <gtest/gtest.h>

namespace Pkcs11Test {
namespace {

using namespace Dov::Ziruvorozo::Pkcs11;
using Dov::Ziruvorozo::Terminal::CardFamilies;
using Dov::Ziruvorozo::Terminal::DescribeFamily;

// Each row names a card type and key set; DescribeFamily gives the family and TokenLabel::For
// gives its label and serial suffix. For DovEidCard and SorCorporateCard the suffix is the other
// key set ("01" gives "/02"). The health and base cards take "/01" for any key set. A type no
// family matches gives "Unknown card" with an empty suffix.
TEST(TablesUnitTest, TokenLabelsByFamilyAndKeySet)
{
    // One row: the generation DescribeFamily must report for the type name, the key set passed to
    // For, and the label and suffix expected back.
    struct Case {
        int generation;
        const char* type;
        const char* keySet;
        const char* label;
        const char* suffix;
    };
    const Case cases[] = {
        {2, "DovEidGen2Card", "01", "DovEidGen2Card (Sign)", "/01"},
        {2, "KestronaGen2Card", "02", "KestronaGen2Card (Iden)", "/02"},
        {1, "DovEidCard", "01", "DOV eID Card (Signature)", "/02"},
        {1, "DovEidCard", "02", "DOV eID Card (Identification)", "/01"},
        {1, "DovEidHealthCard", "02", "DOV eID Health Card", "/01"},
        {1, "DovEidBaseCard", "01", "DOV eID Base Card", "/01"},
        {1, "SorCorporateCard", "01", "SOR Corporate Card (Sign)", "/02"},
        {1, "SorCorporateCard", "02", "SOR Corporate Card (Iden)", "/01"},
        {1, "SomeOtherCard", "01", "Unknown card", ""},
    };
    for (const auto& c : cases) {
        // Names the failing row, since every row runs through the same assertions.
        SCOPED_TRACE(std::string(c.type) + " " + c.keySet);
        const auto& family = DescribeFamily(c.type);
        EXPECT_EQ(family.generation, c.generation);
        const TokenLabel label = TokenLabel::For(family, c.keySet);
        EXPECT_EQ(label.label, c.label);
        EXPECT_EQ(label.serialSuffix, c.suffix);
        // CK_TOKEN_INFO holds the label in 32 bytes, so every label here must fit without being
        // cut.
        EXPECT_LE(label.label.size(), 32u);
    }
    // Second-generation tokens are named after the profile, whatever the family.
    for (const auto& family : CardFamilies()) {
        // Runs over every family CardFamilies lists, so a second-generation family added later is
        // checked with no new row.
        if (family.generation != 2)
            continue;
        SCOPED_TRACE(family.typeName);
        // The label is the family's own type name plus " (Sign)" for "01" or " (Iden)" for "02",
        // and the suffix repeats the key set.
        EXPECT_EQ(TokenLabel::For(family, "01").label, family.typeName + " (Sign)");
        EXPECT_EQ(TokenLabel::For(family, "01").serialSuffix, "/01");
        EXPECT_EQ(TokenLabel::For(family, "02").label, family.typeName + " (Iden)");
        EXPECT_EQ(TokenLabel::For(family, "02").serialSuffix, "/02");
    }
}

// SerialNumber caps the result at 16 characters, the width of the serialNumber field in
// CK_TOKEN_INFO. The suffix always stays whole, and the serial loses characters from its front.
TEST(TablesUnitTest, TheSuffixTakesTheSerialNumbersFirstCharactersWhenItDoesNotFit)
{
    // Only the suffix "/02" matters here; the label text plays no part in SerialNumber.
    const TokenLabel label{"x", "/02"};
    // 16 + 3 = 19 characters is three too many, so "012" is dropped and the last 13 are kept.
    EXPECT_EQ(label.SerialNumber("0123456789ABCDEF"), "3456789ABCDEF/02");
    // 13 + 3 = 16 fits exactly, so nothing is dropped.
    EXPECT_EQ(label.SerialNumber("0123456789ABC"), "0123456789ABC/02");
    EXPECT_EQ(label.SerialNumber("0123456789ABCDEF0123"), "789ABCDEF0123/02");
    // An empty serial yields the suffix alone.
    EXPECT_EQ(label.SerialNumber(""), "/02");
    const TokenLabel none{"x", ""};
    // With no suffix all 16 places go to the serial: the last 16 of 20 characters.
    EXPECT_EQ(none.SerialNumber("0123456789ABCDEF0123"), "456789ABCDEF0123");
}

// RoleOf(family, certificate id, slot key set) gives a word for the certificate and whether the
// slot's sessions show it. On second-generation cards, id "01" shows only in slot "01", while ids
// "02" and "03" show only in slot "02". On first-generation cards the rows differ by family, and
// the health and base cards show every certificate in both slots.
TEST(TablesUnitTest, EachSlotShowsTheCertificatesOfItsKeySet)
{
    // One row: the certificate id, the word expected from the slot "01" call, and whether slots
    // "01" and "02" each show the certificate.
    struct Case {
        int generation;
        const char* type;
        const char* id;
        const char* word;
        bool signatureSlot;
        bool otherSlot;
    };
    const Case cases[] = {
        {2, "DovEidGen2Card", "01", "Signature", true, false},
        {2, "DovEidGen2Card", "02", "Identification", false, true},
        {2, "KestronaGen2Card", "03", "Additonal", false, true},
        {1, "DovEidCard", "01", "Identification", false, true},
        {1, "TavCorporateCard", "02", "Signature", true, false},
        {1, "SorCorporateCard", "03", "Additonal", false, false},
        {1, "DovEidCard", "04", "", false, false},
        {1, "PelCorporateCard", "01", "Authentication", true, true},
        {1, "DovEidHealthCard", "02", "Signature", true, true},
        {1, "DovEidBaseCard", "03", "Additonal", true, true},
        {1, "DovEidBaseCard", "04", "", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.id);
        const auto& family = DescribeFamily(c.type);
        EXPECT_EQ(family.generation, c.generation);
        // The slot key set is the third argument; "01" and "02" are the two slots compared.
        const auto signature = SessionCertificates::RoleOf(family, c.id, "01");
        const auto other = SessionCertificates::RoleOf(family, c.id, "02");
        // Only the slot "01" call's word is checked; the word comes from the family and
        // certificate id.
        EXPECT_EQ(signature.word, c.word);
        EXPECT_EQ(signature.shown, c.signatureSlot);
        EXPECT_EQ(other.shown, c.otherSlot);
        // A slot of no known key set shows everything.
        EXPECT_TRUE(SessionCertificates::RoleOf(family, c.id, "").shown);
    }
}

// Comparing whole vectors also fixes the order. Both generations list the same five digests first,
// then RSA for the first generation and ECDSA and ECDH for the second.
TEST(TablesUnitTest, MechanismsFollowTheGeneration)
{
    EXPECT_EQ(Mechanisms::For(1), (std::vector<CK_MECHANISM_TYPE>{CKM_MD5, CKM_SHA_1, CKM_SHA256, CKM_SHA384,
                                                                   CKM_SHA512, CKM_RSA_PKCS, CKM_RSA_X_509}));
    EXPECT_EQ(Mechanisms::For(2), (std::vector<CK_MECHANISM_TYPE>{CKM_MD5, CKM_SHA_1, CKM_SHA256, CKM_SHA384,
                                                                   CKM_SHA512, CKM_ECDSA, CKM_ECDH1_DERIVE}));
    // Every field starts at 7 so a failed lookup can be seen to leave the structure untouched.
    CK_MECHANISM_INFO info{7, 7, 7};
    // CKM_SHA224 is in neither list, so Info returns false and writes nothing.
    EXPECT_FALSE(Mechanisms::Info(CKM_SHA224, info));
    EXPECT_EQ(info.flags, 7u);
    // A listed mechanism fills the structure: key sizes from 1024 to 2048 bits, and flags of zero.
    EXPECT_TRUE(Mechanisms::Info(CKM_RSA_X_509, info));
    EXPECT_EQ(info.ulMinKeySize, 1024u);
    EXPECT_EQ(info.ulMaxKeySize, 2048u);
    EXPECT_EQ(info.flags, 0u) << "listed with the RSA keys, yet no operation takes it";
}

// Pad fills the whole 8-byte field. "abc" gets five trailing blanks, and the ten-character text
// keeps its first eight.
TEST(TablesUnitTest, TextFieldsArePaddedWithBlanksAndCut)
{
    CK_UTF8CHAR field[8];
    CallerBuffer::Pad(field, "abc");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 8), "abc     ");
    CallerBuffer::Pad(field, "0123456789");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 8), "01234567");
}

// CardRefusal reads the tries left from a 63Cx status word's low digit (0x63CC gives 12) or from
// hexadecimal details ("0B" gives 11). A refusal raised as the cause of another exception is
// followed to that cause. IsPinRefused holds for WrongPin and PinBlocked only.
TEST(TablesUnitTest, CardRefusalsAreReadFromTheStatusWord)
{
    using Dov::Ziruvorozo::Terminal::ErrorCode;
    using Dov::Ziruvorozo::Terminal::StatusWordException;
    using Dov::Ziruvorozo::Terminal::TerminalException;
    using Kind = CardRefusal::Kind;
    // Held by a shared pointer so it can be the cause of the InternalError row below.
    const auto blocked = std::make_shared<const TerminalException>(StatusWordException(0x6983));
    const struct {
        const char* name;
        TerminalException e;
        Kind kind;
        int triesLeft;
    } cases[] = {
        {"wrong PIN, status word", TerminalException(ErrorCode::PinVerificationFailed, "Wrong PIN value.", "03", 0x63C3),
         Kind::WrongPin, 3},
        {"wrong PIN, details in hexadecimal", TerminalException(ErrorCode::PinVerificationFailed, "Wrong PIN value.", "0B"),
         Kind::WrongPin, 11},
        {"refused 63Cx not yet turned into -6", StatusWordException(0x63CC), Kind::WrongPin, 12},
        {"blocked", StatusWordException(0x6983), Kind::PinBlocked, 0},
        {"blocked, raised in place of the card's refusal",
         TerminalException(ErrorCode::InternalError, "Unable to decrypt provided data.", "", 0, blocked), Kind::PinBlocked,
         0},
        {"no key", StatusWordException(0x6A88), Kind::Other, 0},
        {"security status", StatusWordException(0x6982), Kind::Other, 0},
        {"reset", TerminalException(ErrorCode::ConnectionReset, "Card connection has been reset."), Kind::Other, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built from the exception alone; kind and tries left are read at construction or on each
        // call.
        const CardRefusal refusal(c.e);
        EXPECT_EQ(refusal.GetKind(), c.kind);
        EXPECT_EQ(refusal.TriesLeft(), c.triesLeft);
        EXPECT_EQ(refusal.IsPinRefused(), c.kind != Kind::Other);
    }
}

// Classify sorts an exception into a Failure, and Of gives the CK_RV for it under a kind of work.
// A wrapping exception is classified by its cause, so an InternalError around a removal counts as
// Removed. Under key use a PIN failure answers CKR_USER_NOT_LOGGED_IN.
TEST(TablesUnitTest, CardFailuresAreReadFromCodeAndStatusWord)
{
    using Dov::Ziruvorozo::Terminal::ErrorCode;
    using Dov::Ziruvorozo::Terminal::StatusWordException;
    using Dov::Ziruvorozo::Terminal::TerminalException;
    using Failure = CardFailureResult::Failure;
    using Work = CardFailureResult::Work;
    // These three are the causes attached to the wrapping rows below.
    const auto removed = std::make_shared<const TerminalException>(ErrorCode::CardRemoved, "Card has been removed.");
    const auto refused = std::make_shared<const TerminalException>(StatusWordException(0x6A80));
    const auto wrongPin =
        std::make_shared<const TerminalException>(ErrorCode::PinVerificationFailed, "Wrong PIN value.", "02", 0x63C2);
    // What each failure is, read off its code and status word, and what a
    // key used after the cached PIN answers for it.
    const struct {
        const char* name;
        TerminalException e;
        Failure failure;
        CK_RV keyUse;
    } failures[] = {
        {"card removed", TerminalException(ErrorCode::CardRemoved, "Card has been removed."), Failure::Removed,
         CKR_DEVICE_REMOVED},
        {"card removed, raised in place of the card's failure",
         TerminalException(ErrorCode::InternalError, "Unable to decrypt provided data.", "", 0, removed),
         Failure::Removed, CKR_DEVICE_REMOVED},
        {"reset, after the last run", TerminalException(ErrorCode::ConnectionReset, "Card connection has been reset."),
         Failure::Reset, CKR_FUNCTION_FAILED},
        {"wrong PIN", *wrongPin, Failure::WrongPin, CKR_USER_NOT_LOGGED_IN},
        {"wrong PIN, tries in the details", TerminalException(ErrorCode::PinVerificationFailed, "Wrong PIN value.", "0B"),
         Failure::WrongPin, CKR_USER_NOT_LOGGED_IN},
        {"wrong PIN, no try left", StatusWordException(0x63C0), Failure::LastWrongPin, CKR_USER_NOT_LOGGED_IN},
        {"PIN blocked", StatusWordException(0x6983), Failure::PinBlocked, CKR_USER_NOT_LOGGED_IN},
        {"wrong data", StatusWordException(0x6A80), Failure::Refused, CKR_DEVICE_ERROR},
        {"wrong data, raised in place of the card's refusal",
         TerminalException(ErrorCode::InternalError, "Unable to decrypt provided data.", "", 0x6A80, refused),
         Failure::Refused, CKR_DEVICE_ERROR},
        {"security status not satisfied", StatusWordException(0x6982), Failure::Refused, CKR_DEVICE_ERROR},
        {"channel corrupt", TerminalException(ErrorCode::SecureChannelCorrupt, "Secure channel is corrupt."),
         Failure::CardLibrary, CKR_FUNCTION_FAILED},
        {"profile refuses the channel", TerminalException(ErrorCode::ProfileDenied, "Not allowed."),
         Failure::CardLibrary, CKR_FUNCTION_FAILED},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CardFailureResult::Classify(c.e), c.failure);
        EXPECT_EQ(CardFailureResult::Of(c.e, Work::KeyUse), c.keyUse);
    }
    // An exception from outside the card layer, such as std::bad_alloc, is Standard.
    EXPECT_EQ(CardFailureResult::Classify(std::bad_alloc()), Failure::Standard);

    // The results under the other kinds of work are pinned through the
    // module's entries (CardFailureTest, FrameUnitTest); here, which
    // failures leave the work for the frame.
    for (const Failure failure : {Failure::Removed, Failure::WrongPin, Failure::LastWrongPin, Failure::PinBlocked,
                                  Failure::Refused, Failure::CardLibrary}) {
        // For these failures every kind of work gives its own answer rather than passing it to the
        // frame.
        for (const Work work : {Work::Frame, Work::KeyUse, Work::Login, Work::PinChange})
            EXPECT_FALSE(CardFailureResult::PassesOn(failure, work));
        // None of them is run a second time.
        EXPECT_FALSE(CardFailureResult::RunsAgain(failure));
    }
    // A reset is the only failure here that runs again.
    EXPECT_TRUE(CardFailureResult::RunsAgain(Failure::Reset));
    // A reset goes back to the frame, except from a PIN change, which the card may have made.
    EXPECT_TRUE(CardFailureResult::PassesOn(Failure::Reset, Work::KeyUse));
    EXPECT_TRUE(CardFailureResult::PassesOn(Failure::Reset, Work::Login));
    // The card may already have changed the PIN before the reset, so a PIN change answers the
    // reset itself.
    EXPECT_FALSE(CardFailureResult::PassesOn(Failure::Reset, Work::PinChange));
    // The frame is where failures end up, so it never passes one further.
    EXPECT_FALSE(CardFailureResult::PassesOn(Failure::Reset, Work::Frame));
    // A standard exception: the login answers it, key use and PIN change leave it to the frame.
    EXPECT_TRUE(CardFailureResult::PassesOn(Failure::Standard, Work::KeyUse));
    // The login answers a standard exception itself, while key use and PIN change pass it to the
    // frame.
    EXPECT_FALSE(CardFailureResult::PassesOn(Failure::Standard, Work::Login));
    EXPECT_TRUE(CardFailureResult::PassesOn(Failure::Standard, Work::PinChange));
    EXPECT_FALSE(CardFailureResult::PassesOn(Failure::Standard, Work::Frame));
    // Whatever the work, a failure it leaves gets the frame's answer.
    EXPECT_EQ(CardFailureResult::Of(Failure::Reset, Work::Login), CKR_FUNCTION_FAILED);
    // Of also takes a Failure directly: a passed-on reset gives CKR_FUNCTION_FAILED, and a
    // passed-on standard exception gives CKR_GENERAL_ERROR.
    EXPECT_EQ(CardFailureResult::Of(Failure::Standard, Work::KeyUse), CKR_GENERAL_ERROR);
}

} // namespace
} // namespace Pkcs11Test
