// What slots and tokens say about themselves: slot descriptions and flags,
// token labels and serial numbers per card family and key set, token flags
// from the applet state and the PIN, and the mechanisms.
#include "tests/pkcs11/ModuleTest.h"

#include <cstring>

namespace Pkcs11Test {
namespace {

using SlotTokenTest = ModuleTest;

CK_TOKEN_INFO TokenInfo(CK_FUNCTION_LIST_PTR f, CK_SLOT_ID slot)
{
    CK_TOKEN_INFO info;
    // The structure is filled with 0xAA first, so a field the module leaves unwritten stands out
    // instead of looking like a real zero. A failing call marks the test but still returns the
    // structure.
    std::memset(&info, 0xAA, sizeof(info));
    EXPECT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
    return info;
}

std::string Field(const CK_UTF8CHAR* field, std::size_t size)
{
    // PKCS#11 text fields are blank-padded and have no terminating NUL, so each is read as exactly
    // `size` bytes.
    return std::string(reinterpret_cast<const char*>(field), size);
}

std::string Padded(const std::string& text, std::size_t size)
{
    // Builds the expected blank-padded field. `text` must fit within `size`.
    return text + std::string(size - text.size(), ' ');
}

// The card serial number the test profile reads: file D003 in hexadecimal.
std::string CardSerial(const Vcard::CardImage& image)
{
    const auto* file = image.FindFile("D003");
    // A missing file gives an empty string, and the token serial is then only the suffix.
    return file == nullptr ? std::string() : Vcard::HexOf(file->body);
}

std::string TokenSerial(const std::string& cardSerial, const std::string& suffix)
{
    const std::string whole = cardSerial + suffix;
    // The serialNumber field holds 16 characters, so the last 16 are kept. For example, a
    // 16-character hex serial plus "/02" loses its first 3 characters.
    return whole.size() > 16 ? whole.substr(whole.size() - 16) : whole;
}

TEST_F(SlotTokenTest, SlotsDescribeTheirReaderAndKeySet)
{
    // Each reader gives two slots, odd for key set 1 and even for key set 2. The 70-character name
    // does not fit the 64-byte description, so it is cut to 59 characters to leave room for the
    // 5-character " (#n)": 59 + 5 = 64.
    const std::string longName(70, 'R');
    FakePcsc::AddReader(ReaderA);
    FakePcsc::AddReader(longName);
    Initialize();
    for (const CK_SLOT_ID slot : Slots()) {
        CK_SLOT_INFO info;
        std::memset(&info, 0xAA, sizeof(info));
        ASSERT_EQ(f->C_GetSlotInfo(slot, &info), CKR_OK);
        EXPECT_EQ(info.flags, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT);
        EXPECT_EQ(Field(info.manufacturerID, 32), Padded("Unknown", 32));
        EXPECT_EQ(info.hardwareVersion.major, 0);
        EXPECT_EQ(info.firmwareVersion.minor, 0);
        const std::string description = Field(info.slotDescription, 64);
        const std::string keySet = slot % 2 == 1 ? "1" : "2";
        if (description[0] == 'R') {
            EXPECT_EQ(description, longName.substr(0, 59) + " (#" + keySet + ")");
        } else {
            EXPECT_EQ(description, Padded(ReaderA + " (#" + keySet + ")", 64));
        }
    }
}

TEST_F(SlotTokenTest, ACardSetsTokenPresentWhetherRecognisedOrNot)
{
    FakePcsc::AddReader(ReaderA);
    FakePcsc::AddReader(ReaderB);
    InsertGen1(ReaderA);
    Insert(ReaderB, Gen1Image(), UnknownAtr);
    Initialize();
    for (const CK_SLOT_ID slot : Slots()) {
        CK_SLOT_INFO info;
        ASSERT_EQ(f->C_GetSlotInfo(slot, &info), CKR_OK);
        EXPECT_EQ(info.flags, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | CKF_TOKEN_PRESENT);
        CK_TOKEN_INFO token;
        // A slot description begins with its reader's name, so the prefix tells which reader, and
        // so which card, the slot belongs to.
        const bool known = Description(slot).rfind(ReaderA, 0) == 0;
        // Both cards set CKF_TOKEN_PRESENT. Only the card with a known ATR answers the token and
        // mechanism calls; the other gets CKR_TOKEN_NOT_RECOGNIZED for each.
        EXPECT_EQ(f->C_GetTokenInfo(slot, &token), known ? CKR_OK : CKR_TOKEN_NOT_RECOGNIZED);
        CK_ULONG count = 0;
        EXPECT_EQ(f->C_GetMechanismList(slot, nullptr, &count), known ? CKR_OK : CKR_TOKEN_NOT_RECOGNIZED);
        CK_MECHANISM_INFO mechanism;
        EXPECT_EQ(f->C_GetMechanismInfo(slot, CKM_SHA256, &mechanism), known ? CKR_OK : CKR_TOKEN_NOT_RECOGNIZED);
    }
}

TEST_F(SlotTokenTest, AnEmptyReaderHasNoToken)
{
    FakePcsc::AddReader(ReaderA);
    Initialize();
    CK_TOKEN_INFO token;
    std::memset(&token, 0xAA, sizeof(token));
    EXPECT_EQ(f->C_GetTokenInfo(1, &token), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(token.label[0], 0xAA) << "nothing written";
    CK_ULONG count = 0;
    EXPECT_EQ(f->C_GetMechanismList(1, nullptr, &count), CKR_TOKEN_NOT_PRESENT);
    // Card presence is checked before the count pointer: even a null count yields
    // CKR_TOKEN_NOT_PRESENT here rather than a bad-argument code.
    EXPECT_EQ(f->C_GetMechanismList(1, nullptr, nullptr), CKR_TOKEN_NOT_PRESENT);
    CK_MECHANISM_INFO mechanism;
    EXPECT_EQ(f->C_GetMechanismInfo(2, CKM_SHA256, &mechanism), CKR_TOKEN_NOT_PRESENT);
}

TEST_F(SlotTokenTest, SlotLookUpsCheckTheInformationPointerFirst)
{
    ReaderWithCard();
    Initialize();
    CK_SLOT_INFO info;
    // A null info pointer is refused as CKR_ARGUMENTS_BAD even for slot 99, so the pointer is
    // checked before the slot ID. With one reader, only slots 1 and 2 exist.
    EXPECT_EQ(f->C_GetSlotInfo(99, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_GetTokenInfo(99, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_GetMechanismInfo(99, CKM_SHA256, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_GetSlotInfo(0, &info), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(f->C_GetSlotInfo(2, &info), CKR_OK);
    EXPECT_EQ(f->C_GetSlotInfo(3, &info), CKR_SLOT_ID_INVALID);
    // For the mechanism list, the order is the other way round: an unknown slot is reported even
    // though the count pointer is null.
    EXPECT_EQ(f->C_GetMechanismList(3, nullptr, nullptr), CKR_SLOT_ID_INVALID);
}

TEST_F(SlotTokenTest, TokensAreLabelledByFamilyAndKeySet)
{
    struct Case {
        const char* family;
        const std::string& atr;
        int generation;
        const char* signatureLabel;
        const char* signatureSuffix;
        const char* otherLabel;
        const char* otherSuffix;
    };
    // Slot 1 is the signature token and slot 2 the other one. The suffixes differ by generation:
    // first-generation cards put the signature key set on "/02", second-generation ones on "/01".
    // One family gives both slots the same label and "/01".
    const Case cases[] = {
        {"eID", DovEidAtr, 1, "DOV eID Card (Signature)", "/02", "DOV eID Card (Identification)", "/01"},
        {"PEL", PelCorporateAtr, 1, "PEL Corporate Card", "/01", "PEL Corporate Card", "/01"},
        {"TAV", TavCorporateAtr, 1, "TAV Corporate Card (Sign)", "/02", "TAV Corporate Card (Iden)", "/01"},
        {"eID gen2", DovEidGen2Atr, 2, "DovEidGen2Card (Sign)", "/01", "DovEidGen2Card (Iden)", "/02"},
        {"Kestrona gen2", KestronaGen2Atr, 2, "KestronaGen2Card (Sign)", "/01", "KestronaGen2Card (Iden)", "/02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        const Vcard::CardImage& image = c.generation == 2 ? Gen2Image() : Gen1Image();
        FakePcsc::AddReader(ReaderA);
        Insert(ReaderA, image, c.atr);
        Initialize();
        for (const CK_SLOT_ID slot : {CK_SLOT_ID{1}, CK_SLOT_ID{2}}) {
            const CK_TOKEN_INFO info = TokenInfo(f, slot);
            const bool signature = slot == 1;
            EXPECT_EQ(Field(info.label, 32), Padded(signature ? c.signatureLabel : c.otherLabel, 32));
            const std::string serial =
                TokenSerial(CardSerial(image), signature ? c.signatureSuffix : c.otherSuffix);
            EXPECT_EQ(Field(info.serialNumber, 16), Padded(serial, 16));
            EXPECT_EQ(Field(info.manufacturerID, 32), Padded("DOV", 32));
            EXPECT_EQ(Field(info.model, 16), Padded("Kestrona Card", 16));
            // Both the hardware and the firmware major version carry the card's generation.
            EXPECT_EQ(info.hardwareVersion.major, c.generation);
            EXPECT_EQ(info.hardwareVersion.minor, 0);
            EXPECT_EQ(info.firmwareVersion.major, c.generation);
        }
        // Each case finalizes and clears the fake readers, so the next card image starts from
        // nothing.
        EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
        FakePcsc::Reset();
    }
}

TEST_F(SlotTokenTest, TokenFlagsFollowTheAppletAndThePin)
{
    struct Case {
        const char* name;
        std::uint8_t appletStatus;
        std::uint8_t signaturePinTries;
        CK_FLAGS signatureSlot;
        CK_FLAGS otherSlot;
    };
    constexpr CK_FLAGS base = CKF_WRITE_PROTECTED | CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED;
    // Going by the case names, status 4 is active, 5 locked and 3 not activated. Only the
    // signature PIN's tries change, so only slot 1 gets CKF_USER_PIN_FINAL_TRY when one try is
    // left.
    const Case cases[] = {
        {"active", 4, 3, base | CKF_USER_PIN_INITIALIZED, base | CKF_USER_PIN_INITIALIZED},
        {"locked", 5, 3, base | CKF_USER_PIN_LOCKED, base | CKF_USER_PIN_LOCKED},
        {"not activated", 3, 3, base | CKF_USER_PIN_TO_BE_CHANGED, base | CKF_USER_PIN_TO_BE_CHANGED},
        {"final try", 4, 1, base | CKF_USER_PIN_INITIALIZED | CKF_USER_PIN_FINAL_TRY,
         base | CKF_USER_PIN_INITIALIZED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vcard::CardImage image = Gen1Image();
        image.appletStatus = c.appletStatus;
        image.pins.at(1).remainingTries = c.signaturePinTries;
        FakePcsc::AddReader(ReaderA);
        Insert(ReaderA, image, DovEidAtr);
        Initialize();
        EXPECT_EQ(TokenInfo(f, 1).flags, c.signatureSlot);
        EXPECT_EQ(TokenInfo(f, 2).flags, c.otherSlot);
        EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
        FakePcsc::Reset();
    }
}

// The channel's opening and the reads it protects form one card
// transaction: no other program's command comes between them.
TEST_F(SlotTokenTest, TokenInformationIsReadInsideOneCardTransaction)
{
    ReaderWithCard();
    Initialize();
    // The card is connected (its UID read) before the token is asked about.
    CK_ULONG count = 0;
    // This call connects to the card, so the UID read at connection is not counted in the loop.
    ASSERT_EQ(f->C_GetMechanismList(1, nullptr, &count), CKR_OK);
    for (const CK_SLOT_ID slot : {1, 2}) {
        SCOPED_TRACE(slot);
        const std::size_t before = FakePcsc::Sent().size();
        int outside = 0;
        // The hook counts each APDU sent while no program holds the reader's transaction. A count
        // of zero means every read for the token info ran inside one.
        FakePcsc::SetCallHook([&outside](FakePcsc::Call call) {
            if (call == FakePcsc::Call::Transmit && FakePcsc::TransactionHolder(ReaderA) == 0)
                ++outside;
        });
        const CK_TOKEN_INFO info = TokenInfo(f, slot);
        FakePcsc::SetCallHook(nullptr);
        EXPECT_NE(info.flags & CKF_USER_PIN_INITIALIZED, 0u);
        EXPECT_GT(FakePcsc::Sent().size(), before) << "the applet status comes from the card";
        EXPECT_EQ(outside, 0) << "every command inside the transaction";
        EXPECT_EQ(FakePcsc::TransactionHolder(ReaderA), 0) << "the transaction ended";
    }
}

TEST_F(SlotTokenTest, TokenCountsSessionsAndTellsWhatItCannotKnow)
{
    ReaderWithCard();
    Initialize();
    // Two read-write sessions and one read-only session on slot 1 give counts of 3 and 2. Slot 2's
    // count stays at 0 because sessions are counted per slot.
    Open(1, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    Open(1, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    Open(1);
    const CK_TOKEN_INFO info = TokenInfo(f, 1);
    EXPECT_EQ(info.ulSessionCount, 3u);
    EXPECT_EQ(info.ulRwSessionCount, 2u);
    EXPECT_EQ(info.ulMaxSessionCount, CK_EFFECTIVELY_INFINITE);
    EXPECT_EQ(info.ulMaxRwSessionCount, CK_EFFECTIVELY_INFINITE);
    EXPECT_EQ(info.ulTotalPublicMemory, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.ulFreePublicMemory, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.ulTotalPrivateMemory, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.ulFreePrivateMemory, CK_UNAVAILABLE_INFORMATION);
    // The PIN length limits come from the image's PIN 1, and utcTime is sixteen NUL bytes rather
    // than blanks.
    EXPECT_EQ(info.ulMaxPinLen, Gen1Image().pins.at(1).maxLength);
    EXPECT_EQ(info.ulMinPinLen, Gen1Image().pins.at(1).minLength);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.utcTime), 16), std::string(16, '\0'));
    EXPECT_EQ(TokenInfo(f, 2).ulSessionCount, 0u);
}

TEST_F(SlotTokenTest, MechanismListsFollowTheGenerationAndTheLengthRule)
{
    FakePcsc::AddReader(ReaderA);
    FakePcsc::AddReader(ReaderB);
    InsertGen1(ReaderA);
    InsertGen2(ReaderB);
    Initialize();
    const std::vector<CK_MECHANISM_TYPE> digests = {CKM_MD5, CKM_SHA_1, CKM_SHA256, CKM_SHA384, CKM_SHA512};
    for (const CK_SLOT_ID slot : Slots()) {
        const bool gen1 = Description(slot).rfind(ReaderA, 0) == 0;
        SCOPED_TRACE(gen1 ? "first generation" : "second generation");
        // Each generation lists the five digests, then its two key mechanisms, in this order:
        // seven mechanisms in all.
        std::vector<CK_MECHANISM_TYPE> expected = digests;
        if (gen1)
            expected.insert(expected.end(), {CKM_RSA_PKCS, CKM_RSA_X_509});
        else
            expected.insert(expected.end(), {CKM_ECDSA, CKM_ECDH1_DERIVE});

        CK_ULONG count = 0;
        EXPECT_EQ(f->C_GetMechanismList(slot, nullptr, &count), CKR_OK);
        EXPECT_EQ(count, 7u);
        // A null count is refused even when the list pointer is null too.
        EXPECT_EQ(f->C_GetMechanismList(slot, nullptr, nullptr), CKR_ARGUMENTS_BAD);

        std::vector<CK_MECHANISM_TYPE> list(10, 0xFFFF);
        count = 0;
        // A count of 0 with a buffer gives CKR_BUFFER_TOO_SMALL and sets count to 7, and nothing
        // is written: list[0] keeps 0xFFFF.
        EXPECT_EQ(f->C_GetMechanismList(slot, list.data(), &count), CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(count, 7u);
        EXPECT_EQ(list[0], 0xFFFFu);
        count = 3;
        // With room for 3, the first three entries are written before the error and the fourth is
        // left alone, so a short buffer receives the start of the list.
        EXPECT_EQ(f->C_GetMechanismList(slot, list.data(), &count), CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(count, 7u);
        EXPECT_EQ(std::vector<CK_MECHANISM_TYPE>(list.begin(), list.begin() + 3),
                  std::vector<CK_MECHANISM_TYPE>(expected.begin(), expected.begin() + 3));
        EXPECT_EQ(list[3], 0xFFFFu);
        count = 10;
        // With room for 10 the call succeeds, and count comes back as the 7 entries actually
        // written.
        EXPECT_EQ(f->C_GetMechanismList(slot, list.data(), &count), CKR_OK);
        EXPECT_EQ(count, 7u);
        list.resize(7);
        EXPECT_EQ(list, expected);
    }
}

TEST_F(SlotTokenTest, EveryListedMechanismHasItsInformation)
{
    FakePcsc::AddReader(ReaderA);
    FakePcsc::AddReader(ReaderB);
    InsertGen1(ReaderA);
    InsertGen2(ReaderB);
    Initialize();
    for (const CK_SLOT_ID slot : Slots()) {
        // Exactly seven entries fit this array. Each listed mechanism must overwrite all three
        // fields of the 0xAAAA sentinel.
        CK_MECHANISM_TYPE list[7];
        CK_ULONG count = 7;
        ASSERT_EQ(f->C_GetMechanismList(slot, list, &count), CKR_OK);
        for (const CK_MECHANISM_TYPE type : list) {
            SCOPED_TRACE(type);
            CK_MECHANISM_INFO info{0xAAAA, 0xAAAA, 0xAAAA};
            EXPECT_EQ(f->C_GetMechanismInfo(slot, type, &info), CKR_OK);
            EXPECT_NE(info.ulMinKeySize, 0xAAAAu);
            EXPECT_NE(info.ulMaxKeySize, 0xAAAAu);
            EXPECT_NE(info.flags, 0xAAAAu);
        }
    }

    struct Case {
        CK_MECHANISM_TYPE type;
        CK_MECHANISM_INFO expected;
    };
    // Key sizes are in bits: 1024 to 2048 for RSA, and 256 to 384 for the EC mechanisms, matching
    // the P-256 and P-384 keys the signature tests use.
    const Case cases[] = {
        {CKM_RSA_PKCS, {1024, 2048, 0xA01}},
        {CKM_ECDSA, {256, 384, 0x1902801}},
        {CKM_ECDH1_DERIVE, {256, 384, 0x1980001}},
        {CKM_SHA256, {0, 0, CKF_DIGEST}},
    };
    // The same answers whatever the card's generation.
    for (const CK_SLOT_ID slot : {CK_SLOT_ID{1}, CK_SLOT_ID{3}})
        for (const auto& c : cases) {
            // Slot 1 is on the first-generation reader and slot 3 on the second. RSA gets the same
            // answer on slot 3, and the EC mechanisms on slot 1, though neither slot lists them.
            SCOPED_TRACE(c.type);
            CK_MECHANISM_INFO info{};
            EXPECT_EQ(f->C_GetMechanismInfo(slot, c.type, &info), CKR_OK);
            EXPECT_EQ(info.ulMinKeySize, c.expected.ulMinKeySize);
            EXPECT_EQ(info.ulMaxKeySize, c.expected.ulMaxKeySize);
            EXPECT_EQ(info.flags, c.expected.flags);
        }
    CK_MECHANISM_INFO info{};
    // SHA-224 is in neither list, so it gets CKR_MECHANISM_INVALID.
    EXPECT_EQ(f->C_GetMechanismInfo(1, CKM_SHA224, &info), CKR_MECHANISM_INVALID);
}

} // namespace
} // namespace Pkcs11Test
