// Several threads on one profile card: an action of several commands (the
// SELECTs and READ BINARYs of one file, the five files of the certificate
// collection and version) holds the card for its whole run, so a thread that
// selects another file in between cannot make it read the wrong one.
#include "tests/Terminal/Profiles/ProfileTestSupport.h"

#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Card/CertificatesVersion.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/SmartObjectCollection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

constexpr int Rounds = 30;

std::vector<bytes> Certificates(Card& card)
{
    std::vector<bytes> out;
    const auto collection = card.Get<SmartObjectCollection<FileCertificate>>("", ReadBehaviour::ReadFromCard);
    for (const auto& item : collection->GetItems())
        out.push_back(item->GetCertificateData());
    return out;
}

TEST(ProfileThreads, MultiCommandActionsAreNotInterleaved)
{
    for (const char* typeName : {"DovEidCard", "DovEidGen2Card"}) {
        SCOPED_TRACE(typeName);
        const auto entry = EntryOf(typeName);
        const auto connected = ConnectProfile(FamilyImage(entry), false);
        Card& card = *connected.card;
        const auto certificates = Certificates(card);
        const auto version = card.Get<CertificatesVersion>("", ReadBehaviour::ReadFromCard)->GetValue();
        const auto identity = card.Get<FileIdentity>("", ReadBehaviour::ReadFromCard)->GetData();

        std::atomic<int> wrong{0};
        std::atomic<bool> stop{false};
        // Selects EF.DIR or the MF between everybody else's commands.
        std::thread selector([&] {
            while (!stop.load()) {
                try {
                    SelectPath(card, entry.generation >= 2 ? "CD00" : "2F00", 0x0C, false);
                } catch (...) {
                }
            }
        });
        std::vector<std::thread> readers;
        for (int t = 0; t < 3; ++t) {
            readers.emplace_back([&, t] {
                for (int round = 0; round < Rounds; ++round) {
                    try {
                        if (t == 0 && Certificates(card) != certificates)
                            ++wrong;
                        if (t == 1 &&
                            card.Get<CertificatesVersion>("", ReadBehaviour::ReadFromCard)->GetValue() != version)
                            ++wrong;
                        if (t == 2 && card.Get<FileIdentity>("", ReadBehaviour::ReadFromCard)->GetData() != identity)
                            ++wrong;
                    } catch (...) {
                        ++wrong;
                    }
                }
            });
        }
        for (auto& reader : readers)
            reader.join();
        stop = true;
        selector.join();
        EXPECT_EQ(wrong.load(), 0);
    }
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
