// Slot events of the PKCS #11 module as shipped, through pcscd with the
// virtual card program: the CPU a host uses while one of its threads is
// blocked in C_WaitForSlotEvent for ten seconds, and the delay from a card's
// insertion to its slot event, beside the time pcscd itself takes to show
// the card. Needs pcscd with the virtual reader (scripts/start-pcscd).
//
//   bench_pkcs11_events
#include "bench/BenchCard.h"
#include "bench/Pkcs11Host.h"
#include "tests/pkcs11/CardFamilies.h"

#include <sys/resource.h>

#include <atomic>
#include <thread>

namespace {

using namespace Pkcs11Bench;
namespace Vcard = Dov::Ziruvorozo::Terminal::Vcard;
using Pkcs11Test::DovEidAtr;

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int RunThroughPcscd()
{
    std::printf("\n== Slot events through pcscd (the module as shipped, the virtual card program)\n");
    const auto image =
        Pkcs11Test::WithProfileChannelKeys(Vcard::MakeGen1Image(Vcard::MakeTestCa()), DovEidAtr);
    BenchCard card(VCARD_PATH, image);
    if (!card.Failure().empty()) {
        std::printf("  skipped: %s\n", card.Failure().c_str());
        return 0;
    }
    E2e::VcardProcess& vcard = card.Process();
    Module module(KESTRONA_MODULE);
    CK_FUNCTION_LIST_PTR f = module.f;
    Check(f->C_Initialize(nullptr), "C_Initialize");
    CK_SLOT_ID slot = 0;
    while (f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr) == CKR_OK) {
    }

    // A host thread blocked for ten seconds with nothing happening.
    std::atomic<CK_RV> waited{CKR_OK};
    const double cpuBefore = CpuSeconds();
    const auto wallBefore = Clock::now();
    std::thread waiter([&] {
        CK_SLOT_ID changed = 0;
        waited = f->C_WaitForSlotEvent(0, &changed, nullptr);
    });
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double cpu = CpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    std::printf("  CPU of the process while one thread waits in C_WaitForSlotEvent: %.3f s in %.1f s (%.2f %%)\n", cpu,
                wall, 100.0 * cpu / wall);

    // Insertions: from the card program's insertion to the module's event,
    // beside the time pcscd itself takes to show the card.
    vcard.Send("remove");
    waiter.join();
    vcard.WaitFor("removed");
    E2e::WaitForCard(false);
    while (f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr) == CKR_OK) {
    }
    std::vector<double> toEvent;
    std::vector<double> toPcscd;
    for (int i = 0; i < 5; ++i) {
        std::atomic<bool> done{false};
        Clock::time_point eventAt;
        std::thread blocked([&] {
            CK_SLOT_ID changed = 0;
            if (f->C_WaitForSlotEvent(0, &changed, nullptr) == CKR_OK)
                eventAt = Clock::now();
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + 97 * i));
        const auto insertedAt = Clock::now();
        vcard.Send("insert");
        E2e::WaitForCard(true);
        toPcscd.push_back(std::chrono::duration<double, std::milli>(Clock::now() - insertedAt).count());
        blocked.join();
        toEvent.push_back(std::chrono::duration<double, std::milli>(eventAt - insertedAt).count());
        while (f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr) == CKR_OK) {
        }
        vcard.Send("remove");
        E2e::WaitForCard(false);
        while (f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr) == CKR_OK) {
        }
    }
    std::printf("  insertion to slot event: median %.0f ms, longest %.0f ms (pcscd shows the card after "
                "median %.0f ms; the module polls every 500 ms)\n",
                Median(toEvent), *std::max_element(toEvent.begin(), toEvent.end()), Median(toPcscd));
    f->C_Finalize(nullptr);
    return 0;
}

} // namespace

int main()
{
    try {
        return RunThroughPcscd();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_pkcs11_events: %s\n", e.what());
        return 1;
    }
}
