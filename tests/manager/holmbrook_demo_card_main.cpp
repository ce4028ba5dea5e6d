// holmbrook-demo-card FILE
// Writes the card image that scripts/manager-demo puts into the virtual
// reader: a first-generation eID card of a test holder with a portrait, made
// with a fresh test CA, holding the local channel keys of its profile.
#include "tests/manager/HolderImages.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2 || std::string(argv[1]) == "--help") {
        std::fprintf(stderr, "usage: holmbrook-demo-card FILE\n");
        return 2;
    }
    try {
        using namespace ManagerTesting;
        Vcard::SaveCardImage(WithFamilyKeys(HolderImage(), DovEidAtr), argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "holmbrook-demo-card: %s\n", e.what());
        return 1;
    }
    std::printf("%s\n", argv[1]);
    return 0;
}
