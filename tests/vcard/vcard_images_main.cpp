// vcard-images DIR
// Makes a fresh test CA and three card images in DIR: gen1-eid.json,
// gen2-eid.json and gen1-blank.json, plus test-ca.pem (certificate only).
#include "tests/vcard/CardImageFactory.h"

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
    std::string dir = argv[1];
    try {
        auto ca = MakeTestCa();
        SaveCardImage(MakeGen1Image(ca), dir + "/gen1-eid.json");
        SaveCardImage(MakeGen2Image(ca), dir + "/gen2-eid.json");
        SaveCardImage(MakeBlankImage(), dir + "/gen1-blank.json");
        std::ofstream(dir + "/test-ca.pem") << CertificatePem(ca.certificate);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vcard-images: %s\n", e.what());
        return 1;
    }
    std::printf("%s/gen1-eid.json\n%s/gen2-eid.json\n%s/gen1-blank.json\n%s/test-ca.pem\n", dir.c_str(), dir.c_str(),
                dir.c_str(), dir.c_str());
    return 0;
}
