// vcard-images DIR
// Makes a fresh test CA and the card images in DIR: gen1-eid.json,
// gen2-eid.json, gen1-blank.json and bootloader-chip.json (a chip before
// its applet exists); blank-<family>.json for every family a
// blank chip is configured into; complete-<family>.json for every family of
// the card registry; and test-ca.pem (certificate only).
#include "tests/vcard/FamilyImages.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

using namespace Dov::Ziruvorozo::Terminal::Vcard;

int main(int argc, char** argv)
{
    if (argc != 2 || std::string(argv[1]) == "--help") {
        std::fprintf(stderr, "usage: vcard-images DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    try {
        const auto ca = MakeTestCa();
        auto save = [&dir](const CardImage& image, const std::string& file) {
            SaveCardImage(image, dir + "/" + file);
            std::printf("%s/%s\n", dir.c_str(), file.c_str());
        };
        save(MakeGen1Image(ca), "gen1-eid.json");
        save(MakeGen2Image(ca), "gen2-eid.json");
        save(MakeBlankImage(), "gen1-blank.json");
        save(MakeBootLoaderImage(), "bootloader-chip.json");
        for (auto family : AllFamilies()) {
            if (IsConfigurable(family))
                save(MakeBlankImage(family), "blank-" + FamilyName(family) + ".json");
            save(MakeCompleteImage(family, ca), "complete-" + FamilyName(family) + ".json");
        }
        std::ofstream(dir + "/test-ca.pem") << CertificatePem(ca.certificate);
        std::printf("%s/test-ca.pem\n", dir.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vcard-images: %s\n", e.what());
        return 1;
    }
    return 0;
}
