// Prints, for each first-generation family configured from its sample job,
// the APDUs sent beside the least the configuration's steps need: the
// commands that change the card (chained pieces counted, since a short APDU
// forces them) and, from the selections, only those a card would need given
// what the previous command left selected (CREATE FILE selects the file it
// makes; a path selection from the MF reaches any file in one command).
#include "Terminal/Foundation/INI.h"
#include "tests/Terminal/Profiles/Configuration/FamilyProfile.h"
#include "tests/Terminal/Profiles/Configuration/RecordingHandler.h"
#include "tests/Terminal/Profiles/Configuration/TestJob.h"
#include "tests/standins/sod/SodSigningService.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace Dov::Ziruvorozo::Terminal;
using namespace Dov::Ziruvorozo::Terminal::Testing;

namespace {

struct Count {
    std::size_t sent = 0;
    std::size_t selectsSent = 0;
    std::size_t writes = 0;
    std::size_t selectsNeeded = 0;
};

std::string DataOf(const std::string& wire)
{
    return wire.size() > 10 ? wire.substr(10, wire.size() - 12) : std::string();
}

Count Tally(const RecordingHandler& handler)
{
    Count count;
    count.sent = handler.WireCount();
    for (const auto& wire : handler.WireHex()) {
        if (wire.compare(2, 2, "A4") == 0)
            ++count.selectsSent;
        else
            ++count.writes;
    }

    // What the card has selected after the commands so far, sent the fewest way.
    std::string df;
    std::string ef;
    // What the configuration's own selections aimed at.
    std::string selected = "3F00";
    const auto need = [&](const std::string& wantedDf, const std::string& wantedEf) {
        if (df != wantedDf || ef != wantedEf) {
            ++count.selectsNeeded;
            df = wantedDf;
            ef = wantedEf;
        }
    };
    for (const auto& wire : handler.LogicalHex()) {
        const std::string ins = wire.substr(2, 2);
        if (ins == "A4") {
            const std::string data = DataOf(wire);
            selected = data == "3F00" ? "3F00" : data;
            continue;
        }
        const std::string parent = selected.size() > 4 ? selected.substr(0, selected.size() - 4) : "3F00";
        if (ins == "E4") {
            need(parent, selected);
            ef.clear();
        } else if (ins == "E0") {
            // Any file of the folder may be the current one.
            if (df != selected) {
                ++count.selectsNeeded;
                df = selected;
            }
            const std::string fcp = DataOf(wire);
            const std::string id = fcp.substr(fcp.find("8302") + 4, 4);
            const std::string path = selected == "3F00" ? id : selected + id;
            if (fcp.find("820138") != std::string::npos)
                df = path;
            else
                ef = path;
            // The new file is the current one, and what the next command aims at.
            selected = path;
        } else if (ins == "D6") {
            need(parent, selected);
        }
    }
    return count;
}

void Print(const char* family, const Count& count)
{
    const std::size_t least = count.writes + count.selectsNeeded;
    std::printf("%-26s %4zu APDUs (%3zu writes, %3zu selections)   least %4zu (%3zu selections)   ratio %.2f\n", family,
                count.sent, count.writes, count.selectsSent, least, count.selectsNeeded,
                static_cast<double>(count.sent) / static_cast<double>(least));
}

} // namespace

int main()
{
    try {
        Standins::SodSigningService signingService;
        const std::string configuration = GetDllPathAndName() + ".cfg";
        std::ofstream(configuration, std::ios::trunc)
            << "[Sod]\nAddress = 127.0.0.1\nPort = " << signingService.Port() << "\nTimeout = 20000\n";

        const struct {
            const char* name;
            Vcard::CardFamily family;
        } families[] = {
            {"eID card", Vcard::CardFamily::DovEid},
            {"health card", Vcard::CardFamily::DovEidHealth},
            {"Sor/Tav corporate card", Vcard::CardFamily::SorCorporate},
            {"Pel corporate card", Vcard::CardFamily::PelCorporate},
        };
        std::cout << "APDUs to configure a blank card from the sample job, beside the least its steps need\n";
        for (const auto& family : families) {
            auto handler = std::make_shared<RecordingHandler>();
            const auto job = SampleJob(family.family);
            ProfileOver(family.family, handler)->Configure(job->Chip());
            Print(family.name, Tally(*handler));
        }
        std::remove(configuration.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "card_configure_count: " << e.what() << "\n";
        return 1;
    }
}
