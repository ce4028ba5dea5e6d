#pragma once

// The virtual card program in pcscd's first virtual reader, for a benchmark
// that goes through the real PC/SC daemon: the machine-wide lock on the
// virtual readers, the daemon checked, the card image saved and the program
// plugged in until pcscd sees this very card. Failure() tells why not.

#include "tests/e2e/VcardProcess.h"
#include "tests/vcard/CardImage.h"

#include <memory>
#include <string>

class BenchCard {
public:
    BenchCard(const std::string& program, const Dov::Ziruvorozo::Terminal::Vcard::CardImage& image)
    {
        if (!lock.Held()) {
            failure = "a test run kept the virtual readers for a minute";
            return;
        }
        failure = E2e::PcscdUnreachable();
        if (!failure.empty())
            return;
        const std::string path = directory.path + "/card.json";
        Dov::Ziruvorozo::Terminal::Vcard::SaveCardImage(image, path);
        failure = E2e::PlugInCard(vcard, program, path, image.uid);
    }

    BenchCard(const BenchCard&) = delete;
    BenchCard& operator=(const BenchCard&) = delete;

    // Empty while the card stands in the reader.
    const std::string& Failure() const { return failure; }
    E2e::VcardProcess& Process() { return *vcard; }
    // A folder of the benchmark's own, removed with it.
    const std::string& Folder() const { return directory.path; }

private:
    const E2e::VpcdLock lock;
    E2e::TempDir directory;
    std::unique_ptr<E2e::VcardProcess> vcard;
    std::string failure;
};
