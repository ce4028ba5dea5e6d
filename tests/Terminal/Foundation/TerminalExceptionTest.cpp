/*
 * Tests TerminalException: how what() joins the message, the details and the numeric code, that a
 * copy keeps every field and owns its own text, that a status word and an earlier exception travel
 * with it without changing what(), and that the ERRORS table holds 38 messages whose codes run
 * from -1 to -38 in order.
 */
#include "Terminal/Foundation/TerminalException.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Dov::Ziruvorozo::Terminal;

namespace {

// One row per case: the three constructor inputs and the full what() text they should give.
struct WhatCase {
    ErrorCode code;
    std::string message;
    std::string details;
    std::string expected;
};

TEST(TerminalException, WhatTextComposition)
{
    // The rows show the format: message, then a space and the details only when details are
    // non-empty, then " Error code [n]"; so an empty message with details "x" and code -1 gives "
    // x Error code [-1]", with the leading space kept.
    const WhatCase cases[] = {
        {ErrorCode::CardRemoved, "Card has been removed.", "", "Card has been removed. Error code [-13]"},
        {ErrorCode::PinVerificationFailed, "Wrong PIN value.", "02", "Wrong PIN value. 02 Error code [-6]"},
        {ErrorCode::InternalError, "", "x", " x Error code [-1]"},
        {ErrorCode::InvalidArgument, "", "", " Error code [-4]"},
        {ErrorCode::RequestTimeout, "m", "d e", "m d e Error code [-38]"},
    };
    for (const auto& c : cases) {
        const TerminalException e(c.code, c.message, c.details);
        EXPECT_EQ(c.expected, e.what()) << c.expected;
        EXPECT_EQ(c.code, e.code);
        // Code() gives the enum's signed 32-bit value, for example -13 for CardRemoved.
        EXPECT_EQ(static_cast<std::int32_t>(c.code), e.Code());
        EXPECT_EQ(c.message, e.message);
        EXPECT_EQ(c.details, e.details);
    }
}

TEST(TerminalException, CopyKeepsEverythingAndCatchesAsStdException)
{
    try {
        try {
            throw TerminalException(ErrorCode::ConnectionReset, "Card connection has been reset.", "T=1");
        } catch (const TerminalException& e) {
            const TerminalException copy(e);
            EXPECT_STREQ(e.what(), copy.what());
            // The copy's what() points at a different buffer, so its text stays valid after the
            // caught original is gone when the copy is thrown on.
            EXPECT_NE(e.what(), copy.what()); // owns its own text
            EXPECT_EQ(e.code, copy.code);
            EXPECT_EQ(e.message, copy.message);
            EXPECT_EQ(e.details, copy.details);
            // The copy thrown here is caught below as std::exception, which checks both the base
            // class and that what() survives the copy.
            throw copy;
        }
    } catch (const std::exception& e) {
        EXPECT_STREQ("Card connection has been reset. T=1 Error code [-10]", e.what());
    }
}

// The status word travels as a number next to the text the system shows, and
// an exception raised in place of another keeps the original.
TEST(TerminalException, StatusWordAndCauseTravelWithTheException)
{
    const TerminalException plain(ErrorCode::InvalidArgument, "Bad.");
    EXPECT_EQ(0, plain.StatusWord());
    EXPECT_EQ(nullptr, plain.Cause());

    // A status word becomes an InvalidResponse exception whose message is its four uppercase hex
    // digits, here "6A88", with the number kept as StatusWord().
    const TerminalException refused = StatusWordException(0x6A88);
    EXPECT_EQ(ErrorCode::InvalidResponse, refused.code);
    EXPECT_EQ("6A88", refused.message);
    EXPECT_EQ("", refused.details);
    EXPECT_EQ(0x6A88, refused.StatusWord());
    EXPECT_STREQ("6A88 Error code [-5]", refused.what());

    // The fourth and fifth arguments carry the status word and the earlier exception as a shared
    // cause; the copy below must keep both.
    const TerminalException raised(ErrorCode::InternalError, "Unable to decrypt provided data.", "",
                                   refused.StatusWord(), std::make_shared<TerminalException>(refused));
    const TerminalException copy(raised);
    EXPECT_EQ(0x6A88, copy.StatusWord());
    ASSERT_NE(nullptr, copy.Cause());
    EXPECT_EQ(ErrorCode::InvalidResponse, copy.Cause()->code);
    EXPECT_EQ("6A88", copy.Cause()->message);
    // The text the system shows is unchanged by either.
    EXPECT_STREQ("Unable to decrypt provided data. Error code [-1]", copy.what());
}

TEST(TerminalException, ErrorsTable)
{
    const char* const expected[] = {
        "Internal error has occured.",
        "The operation is not implemented.",
        "Invalid internal object state permits further execution.",
        "Passed method argument value not within desired parameters.",
        "APDU response is invalid.",
        "PIN verification failed.",
        "Card profile doesn't allow the operation.",
        "Secure channel is corrupt.",
        "Unable to allocate memory.",
        "Smart card connection has been reset.",
        "Invalid configuration detected.",
        "Invalid operation.",
        "Card has been removed.",
        "Open file failed.",
        "Invalid file format.",
        "Invalid password.",
        "Private key is missing.",
        "User certificate not found.",
        "Private key type is not valid.",
        "Private key size is not valid.",
        "User cancelled the operation.",
        "Private key usage time period has expired.",
        "Certificate time period has expired.",
        "Certificate not yet valid.",
        "Certificate not valid.",
        "Certificate is revoked.",
        "Unable to get CRL during certificate verification.",
        "CRL is expired, not yet valid or has invalid signature.",
        "Internal server error has occured.",
        "Input parameter is invalid.",
        "Required input parameter is missing.",
        "No certificates were found.",
        "The resource you are looking is not available.",
        "Private key is not available.",
        "Invalid request was sent to the service.",
        "Card is not present.",
        "Card is not supported.",
        "Request timeout reached.",
    };
    // The static_assert checks at compile time that the list has 38 entries, and the ASSERT checks
    // that the table has the same count before indexing it.
    static_assert(sizeof(expected) / sizeof(expected[0]) == 38);
    ASSERT_EQ(38u, ERRORS.size());
    for (std::size_t i = 0; i < ERRORS.size(); ++i) {
        // Entry i has code -(i + 1): index 3 has code -4, the InvalidArgument message.
        EXPECT_EQ(-static_cast<std::int32_t>(i + 1), ERRORS[i].code);
        EXPECT_STREQ(expected[i], ERRORS[i].message) << "code " << ERRORS[i].code;
    }
    // Spot checks that the enum values match their positions in the table, for example
    // ConnectionReset at -10 and RequestTimeout at -38.
    EXPECT_EQ(-4, static_cast<std::int32_t>(ErrorCode::InvalidArgument));
    EXPECT_EQ(-10, static_cast<std::int32_t>(ErrorCode::ConnectionReset));
    EXPECT_EQ(-13, static_cast<std::int32_t>(ErrorCode::CardRemoved));
    EXPECT_EQ(-38, static_cast<std::int32_t>(ErrorCode::RequestTimeout));
}

} // namespace
