// Threads that meet in the module: waiters blocked in C_WaitForSlotEvent
// while others finalise or plug cards in, and callers working side by side.
// Built alone under ThreadSanitizer as well.
#include "tests/pkcs11/HostCrypto.h"
#include "tests/pkcs11/ModuleTest.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace Pkcs11Test {
namespace {

using ThreadedTest = ModuleTest;

// Waits (bounded) until the log holds `count` lines equal to `line`.
bool LogShows(const std::string& line, std::size_t count = 1)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto lines = LoadedModule::Get().LogTexts();
        if (static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line)) >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::size_t IndexOf(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

TEST_F(ThreadedTest, FinalizeReturnsOnlyAfterTheWaiterHasLeft)
{
    FakePcsc::AddReader(ReaderA);
    Initialize();
    CK_RV waited = CKR_OK;
    std::thread waiter([&] {
        CK_SLOT_ID slot = 0;
        waited = f->C_WaitForSlotEvent(0, &slot, nullptr);
    });
    ASSERT_TRUE(LogShows("ENTER C_WaitForSlotEvent"));
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    waiter.join();
    EXPECT_EQ(waited, CKR_CRYPTOKI_NOT_INITIALIZED);

    const auto lines = Log();
    const std::size_t waiterLeft = IndexOf(lines, "EXIT C_WaitForSlotEvent with CKR_CRYPTOKI_NOT_INITIALIZED");
    const std::size_t finalized = IndexOf(lines, "EXIT C_Finalize with CKR_OK");
    ASSERT_LT(waiterLeft, lines.size());
    ASSERT_LT(finalized, lines.size());
    EXPECT_LT(waiterLeft, finalized);
}

TEST_F(ThreadedTest, ABlockedWaiterWakesForACard)
{
    FakePcsc::AddReader(ReaderA);
    Initialize();
    CK_RV waited = CKR_GENERAL_ERROR;
    CK_SLOT_ID slot = 0;
    std::thread waiter([&] { waited = f->C_WaitForSlotEvent(0, &slot, nullptr); });
    ASSERT_TRUE(LogShows("ENTER C_WaitForSlotEvent"));
    InsertGen1(ReaderA);
    waiter.join();
    EXPECT_EQ(waited, CKR_OK);
    EXPECT_EQ(slot, 1u);
    EXPECT_EQ(Events(), std::vector<CK_SLOT_ID>{2});
}

TEST_F(ThreadedTest, EachEventGoesToOneWaiter)
{
    // The reader is there before the waiters: a reader that appears with a
    // card may be seen first empty and then with its card, two changes of
    // each slot, while one insertion is exactly one change of each.
    FakePcsc::AddReader(ReaderA);
    Initialize();
    std::vector<CK_SLOT_ID> got(3, 0);
    std::vector<CK_RV> results(3, CKR_GENERAL_ERROR);
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&, i] { results[i] = f->C_WaitForSlotEvent(0, &got[i], nullptr); });
    ASSERT_TRUE(LogShows("ENTER C_WaitForSlotEvent", 3));
    // Two events for two waiters; the third waiter leaves with the module.
    InsertGen1(ReaderA);
    ASSERT_TRUE(LogShows("C_WaitForSlotEvent changed slot id: 2"));
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    for (auto& waiter : waiters)
        waiter.join();
    std::multiset<CK_SLOT_ID> delivered;
    int finalised = 0;
    for (int i = 0; i < 3; ++i) {
        if (results[i] == CKR_OK)
            delivered.insert(got[i]);
        else if (results[i] == CKR_CRYPTOKI_NOT_INITIALIZED)
            ++finalised;
        else {
            ADD_FAILURE() << "unexpected result " << results[i];
        }
    }
    EXPECT_EQ(delivered, (std::multiset<CK_SLOT_ID>{1, 2}));
    EXPECT_EQ(finalised, 1);
}

TEST_F(ThreadedTest, CallersWorkSideBySideWhileReadersComeAndGo)
{
    ReaderWithCard(ReaderA);
    Initialize();
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::string> unexpected;
    // Records a result outside `allowed`.
    auto expect = [&](const char* call, CK_RV rv, std::initializer_list<CK_RV> allowed) {
        if (std::find(allowed.begin(), allowed.end(), rv) == allowed.end()) {
            std::lock_guard<std::mutex> guard(mutex);
            unexpected.push_back(std::string(call) + " answered " + std::to_string(rv));
        }
    };

    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            while (!stop) {
                CK_SLOT_ID slots[8];
                CK_ULONG count = 8;
                // A reader unplugged between the card layer's listing and its
                // status query counts as a removal, not a failure.
                const CK_RV listed = f->C_GetSlotList(CK_TRUE, slots, &count);
                expect("C_GetSlotList", listed, {CKR_OK});
                if (listed != CKR_OK || count == 0)
                    continue;
                CK_SESSION_HANDLE session = 0;
                const CK_RV opened = f->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &session);
                // The reader may be gone or empty at the moment.
                expect("C_OpenSession", opened,
                       {CKR_OK, CKR_SLOT_ID_INVALID, CKR_TOKEN_NOT_PRESENT, CKR_FUNCTION_FAILED});
                if (opened != CKR_OK)
                    continue;
                CK_BYTE random[16];
                expect("C_GenerateRandom", f->C_GenerateRandom(session, random, sizeof(random)),
                       {CKR_OK, CKR_SESSION_HANDLE_INVALID});
                CK_TOKEN_INFO info;
                expect("C_GetTokenInfo", f->C_GetTokenInfo(slots[0], &info),
                       {CKR_OK, CKR_SLOT_ID_INVALID, CKR_TOKEN_NOT_PRESENT, CKR_FUNCTION_FAILED});
                expect("C_CloseSession", f->C_CloseSession(session), {CKR_OK, CKR_SESSION_HANDLE_INVALID});
            }
        });
    std::thread watcher([&] {
        while (!stop) {
            CK_SLOT_ID slot = 0;
            expect("C_WaitForSlotEvent", f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr),
                   {CKR_OK, CKR_NO_EVENT, CKR_FUNCTION_FAILED});
        }
    });

    for (int round = 0; round < 15; ++round) {
        FakePcsc::RemoveCard(ReaderA);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        InsertGen1(ReaderA);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (round % 5 == 4) {
            FakePcsc::RemoveReader(ReaderA);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            FakePcsc::AddReader(ReaderA);
            InsertGen1(ReaderA);
        }
    }
    stop = true;
    for (auto& caller : callers)
        caller.join();
    watcher.join();
    EXPECT_EQ(unexpected, std::vector<std::string>{});
    if (!unexpected.empty()) {
        for (const auto& line : LoadedModule::Get().Log()) {
            if (line.severity == "Error")
                ADD_FAILURE() << line.text;
        }
    }
}

TEST_F(ThreadedTest, EightThreadsSignAtOnce)
{
    ReaderWithCard(ReaderA);
    Initialize();
    // Slot 2: the identification key (3) keeps the login after a signature.
    const CK_SESSION_HANDLE first = Open(2);
    ASSERT_EQ(Login(first, IdentificationPin()), CKR_OK);
    const KeyHandle certificateKey = CertificateKey(Attribute(first, 1, CKA_VALUE));
    constexpr int threads = 8;
    constexpr int signatures = 4;
    std::vector<std::vector<std::pair<Bytes, Bytes>>> made(threads);
    std::vector<std::string> failures(threads);
    std::vector<std::thread> signers;
    for (int t = 0; t < threads; ++t)
        signers.emplace_back([&, t] {
            CK_SESSION_HANDLE session = 0;
            if (f->C_OpenSession(2, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK) {
                failures[t] = "C_OpenSession";
                return;
            }
            CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
            for (int i = 0; i < signatures; ++i) {
                Bytes data = DigestInfoSha256(Digest(Message(16, static_cast<std::uint8_t>(t * 16 + i))));
                Bytes signature(256);
                CK_ULONG length = signature.size();
                CK_RV rv = f->C_SignInit(session, &rsa, 3);
                if (rv == CKR_OK)
                    rv = f->C_Sign(session, data.data(), data.size(), signature.data(), &length);
                if (rv != CKR_OK) {
                    failures[t] = "signature " + std::to_string(i) + " answered " + std::to_string(rv);
                    return;
                }
                made[t].emplace_back(data, signature);
            }
            f->C_CloseSession(session);
        });
    for (auto& signer : signers)
        signer.join();
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
        EXPECT_EQ(made[t].size(), static_cast<std::size_t>(signatures));
        for (const auto& [data, signature] : made[t])
            EXPECT_TRUE(RsaVerifies(certificateKey, data, signature)) << "thread " << t;
    }
    EXPECT_EQ(FakePcsc::TransactionHolder(ReaderA), 0);
}

TEST_F(ThreadedTest, ACardPulledWhileThreadsSignLeavesNothingBehind)
{
    ReaderWithCard(ReaderA);
    Initialize();
    const CK_SESSION_HANDLE first = Open(2);
    ASSERT_EQ(Login(first, IdentificationPin()), CKR_OK);
    std::atomic<bool> stop{false};
    std::atomic<int> signedCount{0};
    std::mutex mutex;
    std::vector<std::string> unexpected;
    std::vector<std::thread> signers;
    for (int t = 0; t < 4; ++t)
        signers.emplace_back([&] {
            CK_SESSION_HANDLE session = 0;
            if (f->C_OpenSession(2, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK)
                return;
            CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
            Bytes data = DigestInfoSha256(Digest(Message(20)));
            while (!stop) {
                Bytes signature(256);
                CK_ULONG length = signature.size();
                CK_RV rv = f->C_SignInit(session, &rsa, 3);
                if (rv == CKR_OK)
                    rv = f->C_Sign(session, data.data(), data.size(), signature.data(), &length);
                if (rv == CKR_OK) {
                    ++signedCount;
                    continue;
                }
                // Gone: the card, its session, or (after the card went
                // mid-signature) nothing more to sign with.
                if (rv != CKR_TOKEN_NOT_PRESENT && rv != CKR_SESSION_HANDLE_INVALID && rv != CKR_USER_NOT_LOGGED_IN &&
                    rv != CKR_FUNCTION_FAILED) {
                    std::lock_guard<std::mutex> guard(mutex);
                    unexpected.push_back("answered " + std::to_string(rv));
                }
                if (rv == CKR_SESSION_HANDLE_INVALID)
                    return;
            }
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (signedCount < 8 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    FakePcsc::RemoveCard(ReaderA);
    // The next poll closes every session of the card.
    Slots();
    stop = true;
    for (auto& signer : signers)
        signer.join();
    EXPECT_GE(signedCount.load(), 8);
    EXPECT_EQ(unexpected, std::vector<std::string>{});
    EXPECT_EQ(FakePcsc::TransactionHolder(ReaderA), 0);
    CK_SESSION_INFO info;
    EXPECT_EQ(f->C_GetSessionInfo(first, &info), CKR_SESSION_HANDLE_INVALID);
    // A new card in the reader starts from nothing: nobody logged in.
    InsertGen1(ReaderA);
    Slots();
    EXPECT_EQ(SessionState(Open(2)), CKS_RO_PUBLIC_SESSION);
}

} // namespace
} // namespace Pkcs11Test
