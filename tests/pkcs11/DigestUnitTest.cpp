// Digests: the engine against OpenSSL's one-shot digests, and the session's
// state machine on a logged-in slot (a virtual card behind the session).
#include "tests/Terminal/Integration/TestProfile.h"
#include "tests/vcard/CardImageFactory.h"
#include "tests/vcard/VirtualCardHandler.h"

#include "pkcs11/CallerBuffer.h"
#include "pkcs11/DigestOperation.h"
#include "pkcs11/Pkcs11Session.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

namespace Pkcs11Test {
namespace {

using namespace Dov::Ziruvorozo::Pkcs11;
namespace Terminal = Dov::Ziruvorozo::Terminal;
using Bytes = std::vector<CK_BYTE>;

// Each row pairs a mechanism with the name handed to EVP_get_digestbyname in Reference and the
// digest length in bytes that the engine must report and write.
struct Algorithm {
    CK_MECHANISM_TYPE type;
    const char* name;
    CK_ULONG length;
};

// Only these five are expected to be supported; SHA-224 is left out because the tests below expect
// the engine and the session to refuse it.
const Algorithm Algorithms[] = {
    {CKM_MD5, "MD5", 16},       {CKM_SHA_1, "SHA1", 20},    {CKM_SHA256, "SHA256", 32},
    {CKM_SHA384, "SHA384", 48}, {CKM_SHA512, "SHA512", 64},
};

// Sizes the buffer for the largest OpenSSL digest, then trims it to the length EVP_Digest reports.
// If the digest fails, the failure is recorded without stopping the test; length stays 0 and the
// empty result makes the comparison fail too.
Bytes Reference(const char* name, const Bytes& data)
{
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_get_digestbyname(name), nullptr), 1);
    digest.resize(length);
    return digest;
}

// Each byte is i*7+3 cut to 8 bits, e.g. bytes 0, 1 and 37 are 3, 10 and 6 (262 mod 256). Because
// the bytes vary, a part that is dropped, repeated or reordered changes the digest.
Bytes Message(std::size_t size)
{
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<CK_BYTE>(i * 7 + 3);
    return data;
}

TEST(DigestUnitTest, EveryMechanismDigestsAsOpenSslDoes)
{
    const Bytes data = Message(1000);
    for (const auto& a : Algorithms) {
        SCOPED_TRACE(a.name);
        EXPECT_TRUE(DigestOperation::IsSupported(a.type));
        EXPECT_EQ(DigestOperation::LengthOf(a.type), a.length);
        DigestOperation operation;
        operation.Start(a.type);
        Bytes digest(a.length);
        CK_ULONG length = a.length;
        EXPECT_EQ(operation.DigestAll(data.data(), data.size(), digest.data(), &length), CKR_OK);
        EXPECT_EQ(digest, Reference(a.name, data));

        // In parts, the same.
        operation.Start(a.type);
        // The parts 1+600+399 cover all 1000 bytes, and their uneven sizes put the part boundaries
        // away from the 64- and 128-byte blocks of these algorithms.
        operation.Update(data.data(), 1);
        operation.Update(data.data() + 1, 600);
        operation.Update(data.data() + 601, 399);
        EXPECT_EQ(operation.GetState(), DigestOperation::State::Gathering);
        // Zeroed so that a Final that writes nothing cannot pass on the previous one-shot result;
        // length still holds a.length.
        std::fill(digest.begin(), digest.end(), 0);
        EXPECT_EQ(operation.Final(digest.data(), &length), CKR_OK);
        EXPECT_EQ(digest, Reference(a.name, data));
    }
    // An unsupported mechanism reports a length of 0.
    EXPECT_FALSE(DigestOperation::IsSupported(CKM_SHA224));
    EXPECT_EQ(DigestOperation::LengthOf(CKM_SHA224), 0u);
}

TEST(DigestUnitTest, TheLengthRuleComputesNothing)
{
    const Bytes data = Message(10);
    DigestOperation operation;
    operation.Start(CKM_SHA256);
    CK_ULONG length = 0;
    // A null output is a length query: it sets length to 32 and must not feed the data.
    EXPECT_EQ(operation.DigestAll(data.data(), data.size(), nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 32u);
    Bytes digest(32);
    length = 31;
    EXPECT_EQ(operation.DigestAll(data.data(), data.size(), digest.data(), &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 32u);
    // Neither call fed the data: the digest is still of the data alone.
    EXPECT_EQ(operation.DigestAll(data.data(), data.size(), digest.data(), &length), CKR_OK);
    EXPECT_EQ(digest, Reference("SHA256", data));

    // An operation ends unless the call was a length query (null output with CKR_OK) or a
    // too-small buffer; any other error, even with a null output, ends it.
    EXPECT_FALSE(CallerBuffer::EndsOperation(nullptr, CKR_OK));
    EXPECT_FALSE(CallerBuffer::EndsOperation(digest.data(), CKR_BUFFER_TOO_SMALL));
    EXPECT_TRUE(CallerBuffer::EndsOperation(digest.data(), CKR_OK));
    EXPECT_TRUE(CallerBuffer::EndsOperation(nullptr, CKR_ARGUMENTS_BAD));
}

// A session on a virtual card, its slot logged in.
class SessionDigestTest : public ::testing::Test {
protected:
    // A function-local static, so the card image is built once and shared by every test in this
    // fixture.
    static const Terminal::Vcard::CardImage& Image()
    {
        static const auto image = Terminal::Vcard::MakeGen1Image(Terminal::Vcard::MakeTestCa());
        return image;
    }

    void SetUp() override
    {
        // The handler is kept to remove and reinsert the card, and the login to end it, while the
        // session holds both.
        handler = std::make_shared<Terminal::Vcard::VirtualCardHandler>(
            std::make_shared<Terminal::Vcard::VirtualCard>(Image()));
        auto card = std::make_shared<Terminal::Testing::TestProfile>(handler, 1);
        // The slot login is set to a logged-in user with a PIN before the session exists, so the
        // session starts on a logged-in slot.
        login = std::make_shared<SlotLogin>("01");
        login->loginState = CKU_USER;
        login->pin.SetValue("123456");
        session = std::make_unique<Pkcs11Session>(1, 100, CKF_SERIAL_SESSION, card,
                                                  std::vector<std::shared_ptr<Pkcs11Object>>{}, login);
    }

    CK_RV Init(CK_MECHANISM_TYPE type)
    {
        CK_MECHANISM mechanism{type, nullptr, 0};
        return session->DigestInit(&mechanism);
    }

    CK_RV Digest(Bytes data, Bytes& digest)
    {
        // The vector's size is the capacity offered; afterwards it is resized to the reported
        // length, so after CKR_BUFFER_TOO_SMALL the same vector is already large enough for a
        // retry.
        CK_ULONG length = digest.size();
        const CK_RV rv = session->Digest(data.data(), data.size(), digest.data(), &length);
        digest.resize(length);
        return rv;
    }

    CK_RV Update(Bytes part) { return session->DigestUpdate(part.data(), part.size()); }

    CK_RV Final(Bytes& digest)
    {
        CK_ULONG length = digest.size();
        const CK_RV rv = session->DigestFinal(digest.data(), &length);
        digest.resize(length);
        return rv;
    }

    std::shared_ptr<Terminal::Vcard::VirtualCardHandler> handler;
    std::shared_ptr<SlotLogin> login;
    std::unique_ptr<Pkcs11Session> session;
};

TEST_F(SessionDigestTest, SinglePartDigestsAndEnds)
{
    ASSERT_EQ(Init(CKM_SHA256), CKR_OK);
    Bytes digest(64);
    CK_BYTE empty = 0;
    CK_ULONG length = 64;
    // A message of no bytes is digested too.
    EXPECT_EQ(session->Digest(&empty, 0, digest.data(), &length), CKR_OK);
    digest.resize(length);
    EXPECT_EQ(digest, Reference("SHA256", {}));
    // A successful single-part Digest ended the operation.
    EXPECT_EQ(Digest({1, 2}, digest), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(SessionDigestTest, LengthQueriesAndShortBuffersKeepTheOperation)
{
    const Bytes data = Message(100);
    ASSERT_EQ(Init(CKM_SHA384), CKR_OK);
    CK_ULONG length = 0;
    EXPECT_EQ(session->Digest(const_cast<CK_BYTE*>(data.data()), data.size(), nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 48u);
    Bytes digest(47);
    // 47 bytes is one short of SHA-384's 48, so the call fails, Digest grows the vector to 48 and
    // the operation is kept for the next call.
    EXPECT_EQ(Digest(data, digest), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(digest.size(), 48u);
    EXPECT_EQ(Digest(data, digest), CKR_OK);
    EXPECT_EQ(digest, Reference("SHA384", data));
}

TEST_F(SessionDigestTest, PartsGivenOneByOneDigestAsTheWhole)
{
    const Bytes data = Message(300);
    for (const auto& a : Algorithms) {
        SCOPED_TRACE(a.name);
        ASSERT_EQ(Init(a.type), CKR_OK);
        EXPECT_EQ(Update(Bytes(data.begin(), data.begin() + 100)), CKR_OK);
        // A zero-length part is refused, yet the second Update still continues the first part's
        // digest.
        EXPECT_EQ(session->DigestUpdate(const_cast<CK_BYTE*>(data.data()), 0), CKR_ARGUMENTS_BAD)
            << "an empty part is refused, the operation goes on";
        EXPECT_EQ(Update(Bytes(data.begin() + 100, data.end())), CKR_OK);
        CK_ULONG length = 0;
        EXPECT_EQ(session->DigestFinal(nullptr, &length), CKR_OK);
        // One byte short forces CKR_BUFFER_TOO_SMALL; Final resizes the vector, so the next Final
        // succeeds.
        Bytes digest(length - 1);
        EXPECT_EQ(Final(digest), CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(Final(digest), CKR_OK);
        EXPECT_EQ(digest, Reference(a.name, data));
        EXPECT_EQ(Final(digest), CKR_OPERATION_NOT_INITIALIZED);
    }
}

TEST_F(SessionDigestTest, SingleAndMultiPartCallsDoNotMix)
{
    Bytes digest(64);
    ASSERT_EQ(Init(CKM_SHA_1), CKR_OK);
    // With no part given, Final is refused and the operation ends, as the next Update shows.
    EXPECT_EQ(Final(digest), CKR_OPERATION_ACTIVE) << "no part was given";
    EXPECT_EQ(Update({1}), CKR_OPERATION_NOT_INITIALIZED) << "and that ended the operation";

    ASSERT_EQ(Init(CKM_SHA_1), CKR_OK);
    EXPECT_EQ(Update({1}), CKR_OK);
    digest.resize(64);
    // After an Update, a single-part Digest is refused and the operation ends as well.
    EXPECT_EQ(Digest({2}, digest), CKR_OPERATION_ACTIVE);
    EXPECT_EQ(Update({3}), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(SessionDigestTest, InitRestartsAndAnUnknownMechanismChangesNothing)
{
    ASSERT_EQ(Init(CKM_MD5), CKR_OK);
    EXPECT_EQ(Update({9, 9, 9}), CKR_OK);
    // An unsupported mechanism leaves the MD5 operation in progress, but a valid Init replaces it,
    // dropping the bytes already fed.
    EXPECT_EQ(Init(CKM_SHA224), CKR_MECHANISM_INVALID);
    EXPECT_EQ(Update({1, 2}), CKR_OK) << "the operation in progress is left as it was";
    ASSERT_EQ(Init(CKM_SHA512), CKR_OK);
    Bytes digest(64);
    EXPECT_EQ(Digest({1, 2}, digest), CKR_OK);
    EXPECT_EQ(digest, Reference("SHA512", {1, 2})) << "only the new operation's data";
    EXPECT_EQ(session->DigestInit(nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(SessionDigestTest, ALogoutStopsTheDigests)
{
    ASSERT_EQ(Init(CKM_SHA256), CKR_OK);
    EXPECT_EQ(Update({1}), CKR_OK);
    // Ending the login makes both Update and Final refuse with CKR_USER_NOT_LOGGED_IN.
    login->End();
    EXPECT_EQ(Update({2}), CKR_USER_NOT_LOGGED_IN);
    Bytes digest(64);
    EXPECT_EQ(Final(digest), CKR_USER_NOT_LOGGED_IN);
    // With the PIN set again, Final no longer reports the logout but finds no operation.
    login->pin.SetValue("123456");
    EXPECT_EQ(Final(digest), CKR_OPERATION_NOT_INITIALIZED) << "the refused final ended the operation";
    login->End();
    EXPECT_EQ(Init(CKM_SHA256), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(SessionDigestTest, TheCardMustBeThereThoughItDoesNoWork)
{
    ASSERT_EQ(Init(CKM_SHA256), CKR_OK);
    // A removed card refuses Init and Digest although digests are computed on the host; after
    // reinsertion the earlier operation is gone.
    handler->Remove();
    EXPECT_EQ(Init(CKM_SHA256), CKR_TOKEN_NOT_PRESENT);
    Bytes digest(64);
    EXPECT_EQ(Digest({1}, digest), CKR_TOKEN_NOT_PRESENT);
    handler->Insert();
    EXPECT_EQ(Digest({1}, digest), CKR_OPERATION_NOT_INITIALIZED);
}

} // namespace
} // namespace Pkcs11Test
