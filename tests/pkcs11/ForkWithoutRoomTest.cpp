// A host that forks while the card library has no room left for the
// module's child handler (ForkLocks::InChild answers false): the child must
// still start from a fresh module, without the parent's slots and sessions,
// from its first call on. The module's code is linked into this program,
// which fills the library's table of child handlers before any static
// initialiser runs, so before the module's state is made at load.
#include "tests/pkcs11/CardFamilies.h"
#include "tests/Terminal/Support/ForkProbe.h"

#include "FakePcsc.h"
#include "pkcs11/Cryptoki30.h"
#include "tests/vcard/VirtualCard.h"

#include "Terminal/Foundation/ForkLocks.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

namespace Pkcs11Test {
namespace {

namespace ForkLocks = Dov::Ziruvorozo::Terminal::ForkLocks;

void Nothing()
{
}

int handlersGiven = 0;

// Priority 101: before the C++ static initialisers, the module's among them.
__attribute__((constructor(101))) void TakeEveryChildHandlerPlace()
{
    while (ForkLocks::InChild(&Nothing))
        ++handlersGiven;
}

const std::string Reader = "Fake Reader 00 00";

TEST(ForkWithoutRoom, AChildStartsWithoutTheParentsSlotsAndSessions)
{
    ASSERT_EQ(handlersGiven, ForkLocks::ChildHandlers) << "the module's handler found a place after all";
    FakePcsc::Reset();
    FakePcsc::AddReader(Reader);
    const auto card = std::make_shared<Vcard::VirtualCard>(
        WithProfileChannelKeys(Vcard::MakeGen1Image(Vcard::MakeTestCa()), DovEidAtr));
    FakePcsc::InsertCard(Reader, Vcard::BytesOfHex(DovEidAtr));
    FakePcsc::SetResponder(Reader, [card](const FakePcsc::Bytes& command) { return card->Transmit(command); });

    CK_FUNCTION_LIST_PTR f = nullptr;
    ASSERT_EQ(C_GetFunctionList(&f), CKR_OK);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(f->C_OpenSession(2, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);

    const pid_t child = fork();
    if (child == 0) {
        // No gtest in here: the exit status tells what failed. The child only
        // asks: ThreadSanitizer checks the child of a single-threaded parent
        // and takes the log manager's lock, which the library makes anew in
        // the child, for one still held, so that the card profiles' lock,
        // which an initialisation takes, would read as taken out of order. A
        // child that goes on to use the module is the threaded module tests'.
        int failed = 0;
        CK_SESSION_INFO info;
        if (f->C_GetSessionInfo(session, &info) != CKR_CRYPTOKI_NOT_INITIALIZED)
            failed |= 1;
        CK_ULONG count = 0;
        if (f->C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_CRYPTOKI_NOT_INITIALIZED)
            failed |= 2;
        _exit(failed);
    }
    ASSERT_GT(child, 0);
    const auto status = ForkProbe::WaitForChild(child, std::chrono::steady_clock::now() + ForkProbe::Deadline);
    ASSERT_TRUE(status) << "the child hung";
    ASSERT_TRUE(WIFEXITED(*status)) << "the child died (status " << *status << ")";
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    // The parent goes on with its session.
    CK_SESSION_INFO info;
    EXPECT_EQ(f->C_GetSessionInfo(session, &info), CKR_OK);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    FakePcsc::Reset();
}

} // namespace
} // namespace Pkcs11Test
