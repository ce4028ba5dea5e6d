// Reads a whole virtual card of every family (the family's complete image:
// its own files, PINs and keys) through its profile's action table, then
// again from the object cache, and prints the APDU counts next to the least
// the reading steps need (absent certificate files and picture included).
#include "tests/Terminal/Profiles/ProfileTestSupport.h"

#include <cstdio>
#include <exception>
#include <set>

using namespace Dov::Ziruvorozo::Terminal;

int main()
{
    try {
        std::set<std::string> done;
        for (const auto& entry : CardRegistry::Instance().GetEntries()) {
            if (!done.insert(entry.typeName).second)
                continue;
            const auto image = Testing::CompleteFamilyImage(entry);
            const auto connected = Testing::ConnectProfile(image);
            Testing::ReadWholeCard(*connected.card, image);
            const auto first = connected.handler->ApduCount();
            connected.handler->Clear();
            Testing::ReadWholeCard(*connected.card, image);
            const auto cached = connected.handler->ApduCount();
            std::printf("%-17s first read %3llu APDUs, from the cache %llu, least the reading steps need %3llu\n",
                        entry.typeName.c_str(), static_cast<unsigned long long>(first),
                        static_cast<unsigned long long>(cached),
                        static_cast<unsigned long long>(Testing::LeastReadApdus(image)));
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "profile_read_count: %s\n", e.what());
        return 1;
    }
}
