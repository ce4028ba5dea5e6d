#pragma once

// The fixture of the in-process module tests: the module loaded through
// dlopen, the scripted PC/SC service behind it, and virtual cards that
// answer in its readers.

#include "tests/pkcs11/LoadedModule.h"

#include "tests/pkcs11/CardFamilies.h"

#include "FakePcsc.h"
#include "tests/vcard/CardImageFactory.h"
#include "tests/vcard/VirtualCard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Pkcs11Test {

namespace Vcard = Dov::Ziruvorozo::Terminal::Vcard;

inline const std::string ReaderA = "Fake Reader 00 00";
inline const std::string ReaderB = "Fake Reader 01 00";

// The card images, made once per process (their keys take a while).
inline const Vcard::TestCa& Ca()
{
    static const Vcard::TestCa ca = Vcard::MakeTestCa();
    return ca;
}

inline const Vcard::CardImage& Gen1Image()
{
    static const Vcard::CardImage image = Vcard::MakeGen1Image(Ca());
    return image;
}

inline const Vcard::CardImage& Gen2Image()
{
    static const Vcard::CardImage image = Vcard::MakeGen2Image(Ca());
    return image;
}

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakePcsc::Reset();
        f = LoadedModule::Get().List();
        LoadedModule::Get().ClearLog();
    }

    void TearDown() override
    {
        // Whatever the test left: the module finalised, the service empty.
        f->C_Finalize(nullptr);
        FakePcsc::Reset();
        cards.clear();
    }

    static std::vector<std::string> Log() { return LoadedModule::Get().LogTexts(); }
    static void ClearLog() { LoadedModule::Get().ClearLog(); }

    // A virtual card on `image` in `reader`, presented with `atr`, holding
    // the channel keys of that ATR's profile.
    std::shared_ptr<Vcard::VirtualCard> Insert(const std::string& reader, Vcard::CardImage image,
                                               const std::string& atr)
    {
        auto card = std::make_shared<Vcard::VirtualCard>(WithProfileChannelKeys(std::move(image), atr));
        cards[reader] = card;
        FakePcsc::InsertCard(reader, Vcard::BytesOfHex(atr));
        FakePcsc::SetResponder(reader, [card](const FakePcsc::Bytes& command) { return card->Transmit(command); });
        return card;
    }

    std::shared_ptr<Vcard::VirtualCard> InsertGen1(const std::string& reader, const std::string& atr = DovEidAtr)
    {
        return Insert(reader, Gen1Image(), atr);
    }

    std::shared_ptr<Vcard::VirtualCard> InsertGen2(const std::string& reader, const std::string& atr = DovEidGen2Atr)
    {
        return Insert(reader, Gen2Image(), atr);
    }

    // A reader holding a first-generation eID card.
    void ReaderWithCard(const std::string& reader = ReaderA)
    {
        FakePcsc::AddReader(reader);
        InsertGen1(reader);
    }

    void Initialize() { ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK); }

    // The card of `reader` leaves once it has been sent a PIN to verify, in
    // the middle of the operation that follows (VERIFY keeps its instruction
    // byte inside the channel). The caller clears the hook.
    static void RemoveCardAfterPinVerify(const std::string& reader = ReaderA)
    {
        const std::size_t before = FakePcsc::Sent().size();
        FakePcsc::SetCallHook([before, reader](FakePcsc::Call call) {
            if (call != FakePcsc::Call::Transmit)
                return;
            const auto sent = FakePcsc::Sent();
            if (sent.size() > before && sent.back().size() > 1 && sent.back()[1] == 0x20)
                FakePcsc::RemoveCard(reader);
        });
    }

    std::vector<CK_SLOT_ID> Slots(CK_BBOOL tokenPresent = CK_FALSE)
    {
        CK_ULONG count = 0;
        EXPECT_EQ(f->C_GetSlotList(tokenPresent, nullptr, &count), CKR_OK);
        std::vector<CK_SLOT_ID> slots(count);
        EXPECT_EQ(f->C_GetSlotList(tokenPresent, slots.data(), &count), CKR_OK);
        slots.resize(count);
        return slots;
    }

    // The slot's description without its padding.
    std::string Description(CK_SLOT_ID slot)
    {
        CK_SLOT_INFO info{};
        EXPECT_EQ(f->C_GetSlotInfo(slot, &info), CKR_OK);
        return Trimmed(info.slotDescription, sizeof(info.slotDescription));
    }

    CK_SESSION_HANDLE Open(CK_SLOT_ID slot, CK_FLAGS flags = CKF_SERIAL_SESSION)
    {
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(f->C_OpenSession(slot, flags, nullptr, nullptr, &session), CKR_OK);
        return session;
    }

    // IDs that C_WaitForSlotEvent reports without blocking, until it has none.
    std::vector<CK_SLOT_ID> Events()
    {
        std::vector<CK_SLOT_ID> events;
        for (;;) {
            CK_SLOT_ID slot = 0;
            const CK_RV rv = f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr);
            if (rv != CKR_OK) {
                EXPECT_EQ(rv, CKR_NO_EVENT);
                return events;
            }
            events.push_back(slot);
        }
    }

    // The fixture images' PINs: "01" signature, "02" identification.
    static std::string SignaturePin() { return Vcard::FixturePins().signature; }
    static std::string IdentificationPin() { return Vcard::FixturePins().identification; }

    CK_RV Login(CK_SESSION_HANDLE session, const std::string& pin, CK_USER_TYPE type = CKU_USER)
    {
        std::string copy = pin;
        return f->C_Login(session, type, reinterpret_cast<CK_UTF8CHAR_PTR>(copy.data()), copy.size());
    }

    // The handles a search with `entries` finds, in order.
    std::vector<CK_OBJECT_HANDLE> Find(CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> entries = {})
    {
        std::vector<CK_OBJECT_HANDLE> found;
        EXPECT_EQ(f->C_FindObjectsInit(session, entries.empty() ? nullptr : entries.data(), entries.size()), CKR_OK);
        for (;;) {
            CK_OBJECT_HANDLE page[4];
            CK_ULONG got = 0;
            EXPECT_EQ(f->C_FindObjects(session, page, 4, &got), CKR_OK);
            if (got == 0)
                break;
            found.insert(found.end(), page, page + got);
        }
        EXPECT_EQ(f->C_FindObjectsFinal(session), CKR_OK);
        return found;
    }

    // The first object of the session of that class and label; 0 for none.
    CK_OBJECT_HANDLE FindObject(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass, const std::string& label)
    {
        std::string text = label;
        std::vector<CK_ATTRIBUTE> entries = {{CKA_CLASS, &objectClass, sizeof(objectClass)},
                                             {CKA_LABEL, text.data(), text.size()}};
        const auto found = Find(session, entries);
        return found.empty() ? 0 : found.front();
    }

    // An attribute's value; empty when the call fails.
    std::vector<std::uint8_t> Attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
    {
        CK_ATTRIBUTE entry{type, nullptr, 0};
        if (f->C_GetAttributeValue(session, object, &entry, 1) != CKR_OK)
            return {};
        std::vector<std::uint8_t> bytes(entry.ulValueLen);
        entry.pValue = bytes.data();
        EXPECT_EQ(f->C_GetAttributeValue(session, object, &entry, 1), CKR_OK);
        return bytes;
    }

    std::string Label(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object)
    {
        const auto bytes = Attribute(session, object, CKA_LABEL);
        return std::string(bytes.begin(), bytes.end());
    }

    CK_ULONG UlongAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
    {
        CK_ULONG number = 0;
        CK_ATTRIBUTE entry{type, &number, sizeof(number)};
        EXPECT_EQ(f->C_GetAttributeValue(session, object, &entry, 1), CKR_OK);
        return number;
    }

    CK_STATE SessionState(CK_SESSION_HANDLE session)
    {
        CK_SESSION_INFO info;
        EXPECT_EQ(f->C_GetSessionInfo(session, &info), CKR_OK);
        return info.state;
    }

    static std::string Trimmed(const CK_UTF8CHAR* field, std::size_t size)
    {
        std::string text(reinterpret_cast<const char*>(field), size);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

    static bool Contains(const std::vector<std::string>& lines, const std::string& text)
    {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    CK_FUNCTION_LIST_PTR f = nullptr;
    std::map<std::string, std::shared_ptr<Vcard::VirtualCard>> cards;
};

} // namespace Pkcs11Test
