// Several threads on one card: each operation's commands reach the card
// together, so every thread gets its own object and its own key's signature.
#include "tests/Terminal/Integration/SignatureChecks.h"
#include "tests/Terminal/Integration/VirtualCardFixture.h"

#include "Terminal/Card/Certificate.h"
#include "Terminal/Card/FileCardInfo.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

// Eight threads each run 40 rounds, giving 320 calls of the work per test, so commands from
// different threads have many chances to interleave on the one card.
constexpr int Threads = 8;
constexpr int Rounds = 40;

// Runs `work(thread, round)` on every thread at once; returns the failures
// (wrong answers and exceptions), described.
std::vector<std::string> RunTogether(const std::function<std::string(int, int)>& work)
{
    // This is a spin barrier. Each thread counts itself in, then yields until all eight have
    // started. Without it, the first thread's rounds could finish before the last thread is even
    // created.
    std::atomic<int> ready{0};
    // There is one list per thread, and each is written only by its own thread, so no lock is
    // needed. The lists are read only after every thread has been joined.
    std::vector<std::vector<std::string>> failures(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        // `t` is captured by value because the loop variable changes while the thread runs.
        // Everything else, including `work` and the lists, is captured by reference and stays
        // alive because of the joins below.
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < Threads)
                std::this_thread::yield();
            for (int round = 0; round < Rounds; ++round) {
                // Exceptions are caught per round, so a failing round is recorded and the thread
                // carries on with its remaining rounds. An exception escaping the thread function
                // would call std::terminate.
                try {
                    const std::string failure = work(t, round);
                    if (!failure.empty())
                        failures[t].push_back(failure);
                } catch (const std::exception& e) {
                    failures[t].push_back(e.what());
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // The lists are merged in thread order, then round order, so the first failure reported is the
    // earliest one of the lowest-numbered failing thread.
    std::vector<std::string> all;
    for (const auto& list : failures)
        all.insert(all.end(), list.begin(), list.end());
    return all;
}

TEST_F(VcardGen1, ThreadsReadingDifferentRecordsEachGetTheirOwn)
{
    // What one thread alone reads.
    const bytes identity = card->Get<FileIdentity>("")->GetData();
    const bytes cardInfo = card->Get<FileCardInfo>("")->GetData();
    // The two records must differ; otherwise a thread handed the other record's data would still
    // pass.
    ASSERT_NE(identity, cardInfo);

    // Even threads read the identity record and odd threads the card-information record, each with
    // ReadBehaviour::ReadFromCard. Both kinds of read therefore run at once on the same card, and
    // a mixed-up answer shows as a mismatch against the single-thread result.
    const auto failures = RunTogether([&](int thread, int) -> std::string {
        if (thread % 2 == 0) {
            const auto read = card->Get<FileIdentity>("", ReadBehaviour::ReadFromCard);
            return read && read->GetData() == identity ? "" : "wrong identity record";
        }
        const auto read = card->Get<FileCardInfo>("", ReadBehaviour::ReadFromCard);
        return read && read->GetData() == cardInfo ? "" : "wrong card-information record";
    });
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();
}

TEST_F(VcardGen1, ThreadsSigningWithDifferentKeysEachGetTheirKeysSignature)
{
    // Key 01 is guarded by PIN 02, key 02 by PIN 01 (see the security tests).
    card->Get<Pin>("02")->Verify(PinValue(0x02));
    // Both PINs are verified on this thread before any signing starts, so no thread verifies while
    // others sign.
    card->Get<Pin>("01")->Verify(PinValue(0x01));
    const std::shared_ptr<PrivateKey> keys[2] = {card->Get<PrivateKey>("01"), card->Get<PrivateKey>("02")};
    // The certificates are indexed like `keys`, so certificates[i] holds the public key that
    // keys[i]'s signatures are checked against.
    const Certificate certificates[2] = {Certificate(card->Get<FileCertificate>("C000C001")->GetCertificateData()),
                                         Certificate(card->Get<FileCertificate>("C000C002")->GetCertificateData())};

    const auto failures = RunTogether([&](int thread, int round) -> std::string {
        // Even threads sign with key 01 and odd threads with key 02, so four threads share each
        // key.
        const int which = thread % 2;
        // The hashed text names the thread and the round, so each of the 320 signatures covers
        // different data. A signature cannot pass by matching another call's result.
        const auto hash = Sha("thread " + std::to_string(thread) + " round " + std::to_string(round), EVP_sha256());
        const auto signature = keys[which]->Authenticate(DigestInfoSha256(hash));
        // A signature made with the other key fails verification against this certificate and is
        // counted as a failure.
        return RsaVerifies(certificates[which].GetRsaKey().get(), hash, signature) ? "" : "signed under another key";
    });
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
