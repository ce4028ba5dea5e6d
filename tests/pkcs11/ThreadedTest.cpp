// Threads that meet in the module: waiters blocked in C_WaitForSlotEvent
// while others finalise or plug cards in, and callers working side by side.
// Built alone under ThreadSanitizer as well.
#include "tests/pkcs11/HostCrypto.h"
#include "tests/pkcs11/ModuleTest.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace Pkcs11Test {
namespace {

using ThreadedTest = ModuleTest;

// Waits until the log holds `count` lines equal to `line`; false only past
// a deadline that a busy machine does not reach but a hang does.
bool LogShows(const std::string& line, std::size_t count = 1)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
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
                // Gone: the card (also in the middle of a signature), its
                // session, or nothing more to sign with.
                if (rv != CKR_TOKEN_NOT_PRESENT && rv != CKR_SESSION_HANDLE_INVALID && rv != CKR_USER_NOT_LOGGED_IN &&
                    rv != CKR_FUNCTION_FAILED && rv != CKR_DEVICE_REMOVED) {
                    std::lock_guard<std::mutex> guard(mutex);
                    unexpected.push_back("answered " + std::to_string(rv));
                }
                if (rv == CKR_SESSION_HANDLE_INVALID)
                    return;
            }
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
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

// A host that forks while one of its threads is inside the module: the child
// starts from a fresh module with a lock of its own, works with the card,
// and leaves the parent's PC/SC context, card handles and sessions alone.
TEST_F(ThreadedTest, AForkedChildStartsAFreshModuleAndLeavesTheParentsAlone)
{
    ReaderWithCard(ReaderA);
    Initialize();
    const CK_SESSION_HANDLE parentSession = Open(2);
    ASSERT_EQ(Login(parentSession, IdentificationPin()), CKR_OK);
    const KeyHandle certificateKey = CertificateKey(Attribute(parentSession, 1, CKA_VALUE));
    const int contexts = FakePcsc::OpenContexts();
    const int handles = FakePcsc::OpenHandles();

    // A thread of the parent waits inside C_DigestInit, holding the module's
    // lock, while the fork happens.
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool leave = false;
    std::atomic<std::thread::id> holderId{};
    FakePcsc::SetCallHook([&](FakePcsc::Call call) {
        if (call != FakePcsc::Call::Status || std::this_thread::get_id() != holderId.load())
            return;
        std::unique_lock<std::mutex> lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return leave; });
    });
    std::thread holder([&] {
        holderId = std::this_thread::get_id();
        CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
        f->C_DigestInit(parentSession, &sha256);
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return inside; }));
    }

    const pid_t child = fork();
    if (child == 0) {
        // No gtest in here: the exit status tells what failed. A child that
        // hangs on an inherited lock is ended by the alarm.
        alarm(90);
        FakePcsc::SetCallHook(nullptr);
        int failed = 0;
        CK_SESSION_INFO info;
        if (f->C_GetSessionInfo(parentSession, &info) != CKR_CRYPTOKI_NOT_INITIALIZED)
            failed |= 1;
        if (f->C_Initialize(nullptr) != CKR_OK)
            failed |= 2;
        CK_SESSION_HANDLE session = 0;
        std::string pin = IdentificationPin();
        CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
        Bytes data = DigestInfoSha256(Digest(Message(9)));
        Bytes signature(256);
        CK_ULONG length = signature.size();
        if (f->C_OpenSession(2, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK ||
            f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()) != CKR_OK ||
            f->C_SignInit(session, &rsa, 3) != CKR_OK ||
            f->C_Sign(session, data.data(), data.size(), signature.data(), &length) != CKR_OK)
            failed |= 4;
        if (f->C_Finalize(nullptr) != CKR_OK)
            failed |= 8;
        // Only what the child made is gone again.
        if (FakePcsc::OpenContexts() != contexts || FakePcsc::OpenHandles() != handles)
            failed |= 16;
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    {
        std::lock_guard<std::mutex> lock(mutex);
        leave = true;
    }
    changed.notify_all();
    holder.join();
    FakePcsc::SetCallHook(nullptr);
    ASSERT_TRUE(WIFEXITED(status)) << "the child hung or died (status " << status << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The parent goes on as before.
    EXPECT_EQ(FakePcsc::OpenContexts(), contexts);
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    Bytes data = DigestInfoSha256(Digest(Message(10)));
    Bytes signature(256);
    CK_ULONG length = signature.size();
    ASSERT_EQ(f->C_SignInit(parentSession, &rsa, 3), CKR_OK);
    ASSERT_EQ(f->C_Sign(parentSession, data.data(), data.size(), signature.data(), &length), CKR_OK);
    signature.resize(length);
    EXPECT_TRUE(RsaVerifies(certificateKey, data, signature));
}

// A thread cancelled while its session opens, in the middle of reading a
// private key from the card: the cancellation unwinds through the module,
// which releases its lock and the card on the way, and the host goes on.
TEST_F(ThreadedTest, AThreadCancelledWhileItsSessionOpensUnwindsThroughTheModule)
{
    ReaderWithCard(ReaderA);
    Initialize();
    struct Target {
        std::atomic<bool> set{false};
        pthread_t thread{};
    };
    static Target target;
    target.set = false;
    const auto card = cards[ReaderA];
    // GET DATA of a key object: the private key's read.
    FakePcsc::SetResponder(ReaderA, [card](const FakePcsc::Bytes& command) {
        if (command.size() > 1 && command[1] == 0xCB && target.set && pthread_equal(pthread_self(), target.thread)) {
            pthread_cancel(pthread_self());
            pthread_testcancel();
        }
        return card->Transmit(command);
    });
    struct Call {
        CK_FUNCTION_LIST_PTR f;
        CK_RV result = CKR_GENERAL_ERROR;
    } call{f};
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void* argument) -> void* {
                      auto* c = static_cast<Call*>(argument);
                      target.thread = pthread_self();
                      target.set = true;
                      CK_SESSION_HANDLE session = 0;
                      c->result = c->f->C_OpenSession(2, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
                      return nullptr;
                  },
                  &call),
              0);
    void* exited = nullptr;
    ASSERT_EQ(pthread_join(thread, &exited), 0);
    target.set = false;
    EXPECT_EQ(exited, PTHREAD_CANCELED) << "the thread ended by its cancellation";
    EXPECT_EQ(FakePcsc::TransactionHolder(ReaderA), 0) << "the card was released on the way";
    // The module's lock is free: the next session opens.
    const CK_SESSION_HANDLE session = Open(2);
    EXPECT_EQ(Login(session, IdentificationPin()), CKR_OK);
    EXPECT_EQ(Find(session).size(), 3u);
}

// C_Finalize cannot see a waiter's return through the module's code, so a
// module that had a waiter stays loaded after the host unloads it.
TEST_F(ThreadedTest, AModuleThatHadAWaiterOutlivesItsUnloading)
{
    FakePcsc::AddReader(ReaderA);
    const std::string copy = std::filesystem::temp_directory_path() / ("kestrona-p11-copy-" + std::to_string(getpid()) + ".so");
    std::filesystem::copy_file(KESTRONA_TEST_MODULE, copy, std::filesystem::copy_options::overwrite_existing);
    void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    CK_FUNCTION_LIST_PTR list = nullptr;
    ASSERT_EQ(reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"))(&list), CKR_OK);
    ASSERT_EQ(list->C_Initialize(nullptr), CKR_OK);
    CK_RV waited = CKR_OK;
    std::thread waiter([&] {
        CK_SLOT_ID slot = 0;
        waited = list->C_WaitForSlotEvent(0, &slot, nullptr);
    });
    // Whether the waiter is in before C_Finalize or comes after it, it
    // leaves with CKR_CRYPTOKI_NOT_INITIALIZED, and it has been in the module.
    EXPECT_EQ(list->C_Finalize(nullptr), CKR_OK);
    waiter.join();
    EXPECT_EQ(waited, CKR_CRYPTOKI_NOT_INITIALIZED);
    dlclose(handle);
    EXPECT_NE(dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the module is still mapped";
    std::filesystem::remove(copy);
}

} // namespace
} // namespace Pkcs11Test
