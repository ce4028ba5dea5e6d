// Initialisation and finalisation, the slot list, and the slot events of
// readers and cards that come and go.
#include "tests/pkcs11/ModuleTest.h"

namespace Pkcs11Test {
namespace {

using LifeCycleTest = ModuleTest;

// These callbacks do nothing; C_Initialize's checks depend only on whether each one is set.
CK_RV Lock(void*) { return CKR_OK; }
CK_RV CreateMutex(void**) { return CKR_OK; }
CK_RV DestroyMutex(void*) { return CKR_OK; }

TEST_F(LifeCycleTest, InitializeChecksItsArguments)
{
    struct Case {
        const char* name;
        CK_C_INITIALIZE_ARGS args;
        CK_RV expected;
    };
    // It is static so that its address stays valid for the case table; only a non-null pReserved
    // matters.
    static int reserved;
    // A set pReserved is refused even with OS locking allowed. All four callbacks without
    // CKF_OS_LOCKING_OK give CKR_CANT_LOCK, the same four with the flag are accepted, and a lone
    // callback is accepted.
    const Case cases[] = {
        {"no callbacks", {nullptr, nullptr, nullptr, nullptr, 0, nullptr}, CKR_OK},
        {"reserved set", {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, &reserved}, CKR_ARGUMENTS_BAD},
        {"callbacks without OS locking", {CreateMutex, DestroyMutex, Lock, Lock, 0, nullptr}, CKR_CANT_LOCK},
        {"callbacks with OS locking", {CreateMutex, DestroyMutex, Lock, Lock, CKF_OS_LOCKING_OK, nullptr}, CKR_OK},
        {"one callback", {CreateMutex, nullptr, nullptr, nullptr, 0, nullptr}, CKR_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments are copied because C_Initialize takes a non-const pointer.
        CK_C_INITIALIZE_ARGS args = c.args;
        EXPECT_EQ(f->C_Initialize(&args), c.expected);
        // After an accepted start, a second start is refused, and C_Finalize returns the module to
        // uninitialised for the next case. After a refused start, C_GetSlotList must show that
        // nothing was initialised.
        if (c.expected == CKR_OK) {
            EXPECT_EQ(f->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
            EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
        } else {
            CK_ULONG count = 0;
            EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
        }
    }
}

// A start that fails once the reader context is made undoes itself, so that
// the host's next C_Initialize starts again rather than finding the module
// half initialised.
TEST_F(LifeCycleTest, AFailedInitializeLeavesNothingInitialised)
{
    ReaderWithCard();
    // The context lists the readers as it is made (two calls: the size, the
    // names); the module's own listing after it fails.
    int listings = 0;
    // On the fourth ListReaders call the hook arms a failure of the next one with
    // SCARD_F_INTERNAL_ERROR, which must make C_Initialize fail.
    FakePcsc::SetCallHook([&listings](FakePcsc::Call call) {
        if (call == FakePcsc::Call::ListReaders && ++listings == 4)
            FakePcsc::FailNext(FakePcsc::Call::ListReaders, SCARD_F_INTERNAL_ERROR);
    });
    EXPECT_EQ(f->C_Initialize(nullptr), CKR_FUNCTION_FAILED);
    // The hook is removed so that the retry lists readers normally.
    FakePcsc::SetCallHook(nullptr);
    EXPECT_EQ(FakePcsc::OpenContexts(), 0) << "the context made is released";
    CK_ULONG count = 0;
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);

    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    // The retry numbers slots from 1, as a fresh start does.
    EXPECT_EQ(Slots(), (std::vector<CK_SLOT_ID>{1, 2}));
}

TEST_F(LifeCycleTest, EveryReaderGetsTwoSlotsAndNoEventsAtStart)
{
    // Listed by PC/SC in this order, which the slots follow.
    FakePcsc::AddReader(ReaderB);
    ReaderWithCard(ReaderA);
    Initialize();
    const auto slots = Slots();
    // Two readers give four slots; ReaderB, added first, gets IDs 1 and 2.
    ASSERT_EQ(slots, (std::vector<CK_SLOT_ID>{1, 2, 3, 4}));
    // A reader's "01" slot comes right before its "02" slot.
    EXPECT_EQ(Description(1), ReaderB + " (#1)");
    EXPECT_EQ(Description(2), ReaderB + " (#2)");
    EXPECT_EQ(Description(3), ReaderA + " (#1)");
    EXPECT_EQ(Description(4), ReaderA + " (#2)");
    // Readers already present at the start queue no slot events. Slots(CK_TRUE) keeps only
    // ReaderA's two slots, since only that reader holds a card.
    EXPECT_EQ(Events(), std::vector<CK_SLOT_ID>{});
    EXPECT_EQ(Slots(CK_TRUE).size(), 2u);
}

TEST_F(LifeCycleTest, SlotListFollowsTheLengthRule)
{
    EXPECT_EQ(f->C_Initialize(nullptr), CKR_OK);
    // The array is filled with 99 so that the test can see which entries the module writes.
    CK_SLOT_ID ids[4] = {99, 99, 99, 99};
    CK_ULONG count = 4;
    // No slots: nothing to write, the count is 0.
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, ids, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, ids, nullptr), CKR_ARGUMENTS_BAD);

    FakePcsc::AddReader(ReaderA);
    FakePcsc::AddReader(ReaderB);
    // There is room for 3 of the 4 slots. The call answers CKR_BUFFER_TOO_SMALL and sets the count
    // to 4, yet the first three IDs are written while ids[3] keeps its 99.
    count = 3;
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, ids, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[2], 3u);
    EXPECT_EQ(ids[3], 99u) << "nothing written past the room the caller gave";
    // The count is now 4, left by the refused call, so the retry fits.
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, ids, &count), CKR_OK);
    EXPECT_EQ(ids[3], 4u);
    count = 0;
    // A null list with tokenPresent only asks for the count, which is 0 because neither reader
    // holds a card.
    EXPECT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(LifeCycleTest, AReaderPluggedInIsAnnouncedSlotBySlot)
{
    Initialize();
    EXPECT_TRUE(Slots().empty());
    ReaderWithCard(ReaderA);
    EXPECT_EQ(Slots(), (std::vector<CK_SLOT_ID>{1, 2}));
    // The card inside announces the same slots: each ID is queued once.
    EXPECT_EQ(Events(), (std::vector<CK_SLOT_ID>{1, 2}));
}

TEST_F(LifeCycleTest, ARemovedCardClosesItsSlotsSessionsAndAnnouncesBoth)
{
    ReaderWithCard(ReaderA);
    Initialize();
    const CK_SESSION_HANDLE first = Open(1);
    const CK_SESSION_HANDLE second = Open(1, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    FakePcsc::RemoveCard(ReaderA);
    EXPECT_EQ(Events(), (std::vector<CK_SLOT_ID>{1, 2}));
    CK_SESSION_INFO info;
    EXPECT_EQ(f->C_GetSessionInfo(first, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(f->C_GetSessionInfo(second, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(Slots(CK_TRUE), std::vector<CK_SLOT_ID>{});

    InsertGen1(ReaderA);
    EXPECT_EQ(Events(), (std::vector<CK_SLOT_ID>{1, 2}));
    EXPECT_EQ(Slots(CK_TRUE), (std::vector<CK_SLOT_ID>{1, 2}));
}

TEST_F(LifeCycleTest, AnUnpluggedReaderTakesItsSlotsAndTheirIdsAlong)
{
    FakePcsc::AddReader(ReaderA);
    ReaderWithCard(ReaderB);
    Initialize();
    // Each reader's "01" slot, whichever reader came first.
    std::map<std::string, CK_SLOT_ID> signatureSlot;
    for (const CK_SLOT_ID id : {1, 3}) {
        const std::string description = Description(id);
        signatureSlot[description.substr(0, description.size() - 5)] = id;
    }
    const CK_SLOT_ID a = signatureSlot.at(ReaderA);
    const CK_SLOT_ID b = signatureSlot.at(ReaderB);
    const CK_SESSION_HANDLE session = Open(b);

    FakePcsc::RemoveReader(ReaderA);
    EXPECT_EQ(Slots(), (std::vector<CK_SLOT_ID>{b, b + 1}));
    // The unplugged reader's slots are announced second slot first: a + 1, then a.
    EXPECT_EQ(Events(), (std::vector<CK_SLOT_ID>{a + 1, a}));
    // The remaining reader keeps its IDs, and they still find its slots.
    EXPECT_EQ(Description(b), ReaderB + " (#1)");
    EXPECT_EQ(Description(b + 1), ReaderB + " (#2)");
    CK_SESSION_INFO info;
    EXPECT_EQ(f->C_GetSessionInfo(session, &info), CKR_OK);
    EXPECT_EQ(info.slotID, b);
    CK_SLOT_INFO slotInfo;
    EXPECT_EQ(f->C_GetSlotInfo(a, &slotInfo), CKR_SLOT_ID_INVALID);

    // A reader plugged in later never gets an ID that was handed out.
    FakePcsc::AddReader(ReaderA);
    // The new reader gets 5 and 6, continuing after the highest ID so far; the freed a and a + 1
    // are not used again.
    EXPECT_EQ(Slots(), (std::vector<CK_SLOT_ID>{b, b + 1, 5, 6}));
    EXPECT_EQ(Description(5), ReaderA + " (#1)");
    EXPECT_EQ(Events(), (std::vector<CK_SLOT_ID>{5, 6}));
}

TEST_F(LifeCycleTest, TheLastReaderLeavingAnnouncesItsSecondSlotFirst)
{
    ReaderWithCard(ReaderA);
    Initialize();
    const CK_SESSION_HANDLE session = Open(1);
    FakePcsc::RemoveReader(ReaderA);
    EXPECT_EQ(Slots(), std::vector<CK_SLOT_ID>{});
    EXPECT_EQ(Events(), (std::vector<CK_SLOT_ID>{2, 1}));
    CK_SESSION_INFO info;
    EXPECT_EQ(f->C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(LifeCycleTest, WaitForSlotEventChecksItsArguments)
{
    CK_SLOT_ID slot = 0;
    // Not initialised comes before the argument checks.
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    Initialize();
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, &slot), CKR_ARGUMENTS_BAD);
    // With a slot pointer and a null reserved pointer, a non-blocking wait with nothing queued
    // answers CKR_NO_EVENT.
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
}

TEST_F(LifeCycleTest, FinalizeEmptiesEverythingAndANewStartNumbersFromOne)
{
    ReaderWithCard(ReaderA);
    Initialize();
    // ReaderB, plugged in after the start, shows up at the next poll, making four slots.
    FakePcsc::AddReader(ReaderB);
    EXPECT_EQ(Slots().size(), 4u);
    const CK_SESSION_HANDLE session = Open(1);
    int reserved = 0;
    EXPECT_EQ(f->C_Finalize(&reserved), CKR_ARGUMENTS_BAD);
    CK_SESSION_INFO info;
    EXPECT_EQ(f->C_GetSessionInfo(session, &info), CKR_OK) << "a refused C_Finalize changes nothing";

    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(f->C_GetSessionInfo(session, &info), CKR_CRYPTOKI_NOT_INITIALIZED);

    // ReaderA goes while the module is finalised. The new start sees only ReaderB, numbered from 1
    // again, and the old handle is now merely invalid.
    FakePcsc::RemoveReader(ReaderA);
    Initialize();
    EXPECT_EQ(Slots(), (std::vector<CK_SLOT_ID>{1, 2}));
    EXPECT_EQ(Description(1), ReaderB + " (#1)");
    EXPECT_EQ(Events(), std::vector<CK_SLOT_ID>{}) << "events of the last initialisation are gone";
    EXPECT_EQ(f->C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(LifeCycleTest, AStoppedServiceTakesEveryReadersSlots)
{
    ReaderWithCard(ReaderA);
    Initialize();
    FakePcsc::StopService();
    EXPECT_EQ(Slots(), std::vector<CK_SLOT_ID>{});
    // A stopped service removes every slot, announcing the second before the first.
    EXPECT_EQ(Events(), (std::vector<CK_SLOT_ID>{2, 1}));
    FakePcsc::StartService();
    // The first poll establishes a new context, the next lists the readers.
    Slots();
    // Once the service is back, the same reader gets 3 and 4; the IDs 1 and 2 that were handed out
    // are not reused.
    EXPECT_EQ(Slots(), (std::vector<CK_SLOT_ID>{3, 4}));
}

} // namespace
} // namespace Pkcs11Test
