// Cost of WinSCard::Card::Send against a bare SCardTransmit loop of the same
// APDUs, side by side in one run against the virtual card through pcscd, and
// the APDU count of reading the whole card through the card layer.
//
//   bench_pcsc [benchmark options]
#include "bench/BenchCard.h"
#include "bench/RatioReporter.h"

#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Card/Card.h"
#include "Terminal/Card/File.h"
#include "Terminal/Foundation/Conversions.h"
#include "Terminal/WinSCard/Card.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using namespace Dov::Ziruvorozo::Terminal;
namespace Vcard = Dov::Ziruvorozo::Terminal::Vcard;

namespace {

// Google Benchmark calls the benchmark functions with no arguments of their own, so they share
// these; main fills them before any run and tears them down after.
SCARDCONTEXT g_context = 0;
// A connection of its own, outside WinSCard::Card, for the bare SCardTransmit contender;
// SCardConnect stores the negotiated protocol in g_bareProtocol.
SCARDHANDLE g_bare = 0;
DWORD g_bareProtocol = 0;
std::unique_ptr<WinSCard::Card> g_card;
std::vector<ApduCommand> g_apdus;
std::vector<bytes> g_wire;

// The mix of a file read: select the master file, select by path, read.
void MakeApdus()
{
    g_apdus = {
        MakeApdu(0x00, 0xA4, 0x00, 0x0C, {0x3F, 0x00}, 0x00),
        MakeApdu(0x00, 0xA4, 0x08, 0x0C, {0xCD, 0x00, 0xCD, 0x01}, 0x00),
        MakeApdu(0x00, 0xB0, 0x00, 0x00, {}, 0x00),
        MakeApdu(0x00, 0xB0, 0x00, 0x10, {}, 0x20),
    };
    // g_wire holds the encoded bytes of g_apdus in the same order, so both contenders send
    // identical commands; it is only appended to, so MakeApdus runs once.
    for (const auto& command : g_apdus)
        g_wire.push_back(EncodeApdu(command));
}

void BareTransmit(benchmark::State& state)
{
    const SCARD_IO_REQUEST* pci = g_bareProtocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    // Room for a short-APDU answer: up to 256 data bytes plus the two status bytes.
    BYTE answer[258];
    for (auto _ : state) {
        for (const auto& wire : g_wire) {
            // Reset for each command, because SCardTransmit overwrites it with the length
            // received.
            DWORD length = sizeof(answer);
            if (SCardTransmit(g_bare, pci, wire.data(), static_cast<DWORD>(wire.size()), nullptr, answer, &length) !=
                SCARD_S_SUCCESS) {
                // The run ends here, and RatioReporter leaves out runs marked with an error, so a
                // failing round does not enter the median.
                state.SkipWithError("SCardTransmit failed");
                return;
            }
            benchmark::DoNotOptimize(answer[length - 1]);
        }
    }
    // Counting each APDU as an item makes the items-per-second column read as APDUs per second: 4
    // APDUs times the iterations.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(g_wire.size()));
}

void CardSend(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& command : g_apdus) {
            const auto response = g_card->Send(command);
            benchmark::DoNotOptimize(response.sw);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(g_apdus.size()));
}

// Counts what reaches the connection.
class CountingHandler : public ICommandHandler {
public:
    explicit CountingHandler(std::shared_ptr<ICommandHandler> inner) : inner(std::move(inner)) {}
    std::uint8_t GetMaxDataLength() override { return inner->GetMaxDataLength(); }
    void BeginTransaction() override { inner->BeginTransaction(); }
    void EndTransaction() override { inner->EndTransaction(); }
    bool IsPresent() override { return inner->IsPresent(); }
    void Reset() override { inner->Reset(); }
    ApduResponse Send(const ApduCommand& command) override
    {
        ++count;
        return inner->Send(command);
    }
    int count = 0;

private:
    std::shared_ptr<ICommandHandler> inner;
};

void CountWholeCardRead(const Vcard::CardImage& image)
{
    std::vector<std::pair<std::string, const Vcard::CardFile*>> files;
    E2e::CollectFiles(image.mf, "", files);
    auto counter = std::make_shared<CountingHandler>(std::make_shared<WinSCard::Card>(g_context, E2e::VirtualReader));
    const auto card = std::make_shared<Card>(E2e::VirtualReader, Vcard::HexOf(image.atr), counter, true, "", "Card");
    // Constructing the card already sends commands, so they are subtracted and only the file reads
    // are reported.
    const int afterUid = counter->count;
    long least = 0;
    std::size_t bytesRead = 0;
    card->BeginTransaction();
    for (const auto& [path, file] : files) {
        const auto read = ReadFile(*card, path, ReadType::Binary, true);
        bytesRead += read->GetData().size();
        // The least for one file is two SELECTs plus ceil(size/255) reads; a 600-byte body gives 2
        // + (600+254)/255 = 2 + 3 = 5.
        least += 2 + static_cast<long>((file->body.size() + 254) / 255);
    }
    card->EndTransaction();
    std::printf("Whole card read (%zu files, %zu bytes, certificates included): %d APDUs; "
                "least possible (2 SELECTs + ceil(size/255) READ BINARY per file): %ld\n",
                files.size(), bytesRead, counter->count - afterUid, least);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const auto image = Vcard::MakeGen1Image(Vcard::MakeTestCa());
    // Exits with status 2 when the virtual card cannot be put in the reader, and with 1 when a
    // benchmark step throws.
    BenchCard card(VCARD_PATH, image);
    if (!card.Failure().empty()) {
        std::fprintf(stderr, "bench_pcsc: %s\n", card.Failure().c_str());
        return 2;
    }

    int status = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &g_context) != SCARD_S_SUCCESS ||
        SCardConnect(g_context, E2e::VirtualReader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &g_bare,
                     &g_bareProtocol) != SCARD_S_SUCCESS) {
        std::fprintf(stderr, "bench_pcsc: cannot connect to the virtual card\n");
        return 2;
    }
    try {
        g_card = std::make_unique<WinSCard::Card>(g_context, E2e::VirtualReader);
        MakeApdus();

        // Alternating rounds, so drift of the service hits both sides alike.
        constexpr int rounds = 5;
        // Each registration adds one more run under the same name; RatioReporter collects all five
        // per name, and main reports their medians.
        for (int round = 0; round < rounds; ++round) {
            benchmark::RegisterBenchmark("BareSCardTransmit", BareTransmit)->MinTime(0.3)->UseRealTime();
            benchmark::RegisterBenchmark("WinSCardCardSend", CardSend)->MinTime(0.3)->UseRealTime();
        }
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        // These are medians of real time per iteration in the default nanoseconds, so dividing by
        // 1000 prints microseconds; the result is NaN when no run of that name succeeded.
        const double bare = reporter.Median("BareSCardTransmit");
        const double send = reporter.Median("WinSCardCardSend");
        std::printf("\nPer round of %zu APDUs (median of %d runs): bare SCardTransmit %.1f us, "
                    "WinSCard::Card::Send %.1f us\n",
                    g_apdus.size(), rounds, bare / 1000.0, send / 1000.0);
        // These are times, not rates, so a ratio above 1 means Send is slower: 420 us against 400
        // us prints 1.050.
        std::printf("Ratio WinSCard::Card::Send / SCardTransmit: %.3f\n", send / bare);

        CountWholeCardRead(image);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_pcsc: %s\n", e.what());
        status = 1;
    }
    // g_card uses g_context, so it is destroyed before the context is released.
    g_card.reset();
    SCardDisconnect(g_bare, SCARD_LEAVE_CARD);
    SCardReleaseContext(g_context);
    benchmark::Shutdown();
    return status;
}
