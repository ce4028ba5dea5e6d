// Digests and random numbers through the module's interface. The digest
// state machine itself needs a logged-in slot and is covered on its own in
// the unit tests; here the checks that come before the login.
#include "tests/pkcs11/ModuleTest.h"

namespace Pkcs11Test {
namespace {

class DigestRandomTest : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        ReaderWithCard();
        Initialize();
        session = Open(1);
    }

    CK_SESSION_HANDLE session = 0;
};

TEST_F(DigestRandomTest, DigestsCheckTheirArgumentsAndStateBeforeTheLogin)
{
    CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
    CK_MECHANISM sha224{CKM_SHA224, nullptr, 0};
    CK_BYTE data[4] = {1, 2, 3, 4};
    CK_BYTE digest[64];
    CK_ULONG length = sizeof(digest);

    EXPECT_EQ(f->C_DigestInit(session, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_DigestInit(session, &sha256), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(f->C_DigestInit(session, &sha224), CKR_USER_NOT_LOGGED_IN) << "the login is tested first";

    EXPECT_EQ(f->C_Digest(session, nullptr, 0, digest, &length), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_Digest(session, data, 4, digest, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_Digest(session, data, 4, digest, &length), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(f->C_DigestUpdate(session, nullptr, 4), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_DigestUpdate(session, data, 0), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_DigestUpdate(session, data, 4), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(f->C_DigestFinal(session, digest, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_DigestFinal(session, nullptr, &length), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(DigestRandomTest, RandomBytesComeFromTheGeneratorWithoutTheCard)
{
    const CK_SESSION_HANDLE other = Open(2);
    const int afterOpening = FakePcsc::Count(FakePcsc::Call::Transmit);

    std::vector<CK_BYTE> first(37, 0);
    std::vector<CK_BYTE> second(37, 0);
    EXPECT_EQ(f->C_GenerateRandom(session, first.data(), first.size()), CKR_OK);
    EXPECT_EQ(f->C_GenerateRandom(other, second.data(), second.size()), CKR_OK);
    // Sessions do not repeat each other's bytes, nor does a session repeat itself.
    EXPECT_NE(first, second);
    EXPECT_NE(first, std::vector<CK_BYTE>(37, 0));
    std::vector<CK_BYTE> again(37, 0);
    EXPECT_EQ(f->C_GenerateRandom(session, again.data(), again.size()), CKR_OK);
    EXPECT_NE(first, again);

    CK_BYTE seed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(f->C_SeedRandom(session, seed, sizeof(seed)), CKR_OK);
    EXPECT_EQ(f->C_SeedRandom(session, seed, 0), CKR_OK);
    EXPECT_EQ(f->C_SeedRandom(session, nullptr, 0), CKR_ARGUMENTS_BAD);
    // A host's seed adds to the generator; it cannot make two sessions agree.
    EXPECT_EQ(f->C_SeedRandom(other, seed, sizeof(seed)), CKR_OK);
    EXPECT_EQ(f->C_GenerateRandom(session, first.data(), first.size()), CKR_OK);
    EXPECT_EQ(f->C_GenerateRandom(other, second.data(), second.size()), CKR_OK);
    EXPECT_NE(first, second);

    EXPECT_EQ(f->C_GenerateRandom(session, nullptr, 4), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_GenerateRandom(session, first.data(), 0), CKR_OK);
    EXPECT_EQ(FakePcsc::Count(FakePcsc::Call::Transmit), afterOpening) << "the card is not asked";
}

} // namespace
} // namespace Pkcs11Test
