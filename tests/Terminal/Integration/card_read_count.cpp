// Reads a whole virtual card (every file and certificate) through the test
// profile, then again from the object cache, and prints the APDU counts next
// to the least the card needs: two SELECTs and ceil(size / 255) READ BINARY
// per file. Then opens a secure channel with the profile's keys and prints
// the APDUs of the opening (the least is 3: MSE, GET CHALLENGE, MUTUAL
// AUTHENTICATE) and of the whole card read protected beside the plain read.
#include "tests/Terminal/Integration/VirtualCardSetup.h"

#include "Terminal/Card/File.h"
#include "Terminal/Card/FileCardInfo.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/FilePicture.h"
#include "Terminal/Card/FileSerialNumber.h"
#include "Terminal/Card/SmartObjectCollection.h"

#include <cstdio>
#include <exception>
#include <set>

using namespace Dov::Ziruvorozo::Terminal;
using Testing::TestProfile;

namespace {

// Records and the collection first, then whatever other file the card holds.
void ReadWholeCard(Card& card, const std::vector<std::string>& paths)
{
    std::set<std::string> done{"CD00CD01", "CD00CD02", "CD00CD03", "D003"};
    card.Get<FileIdentity>("");
    card.Get<FilePicture>("");
    card.Get<FileCardInfo>("");
    card.Get<FileSerialNumber>("");
    card.Get<SmartObjectCollection<FileCertificate>>("");
    for (const char* path : TestProfile::CertificatePaths)
        done.insert(path);
    for (const auto& path : paths) {
        if (done.count(path) != 0)
            continue;
        if (path.compare(0, 4, "C000") == 0)
            card.Get<FileCertificate>(path);
        else
            card.Get<File>(path);
    }
}

void Count(const char* label, const Vcard::CardImage& image, int generation)
{
    const auto paths = Testing::ElementaryFiles(image);
    std::uint64_t least = 0;
    for (const auto& path : paths)
        least += 2 + (image.FindFile(path)->body.size() + 254) / 255;

    auto handler = std::make_shared<Testing::SpyHandler>(std::make_shared<Vcard::VirtualCard>(image));
    auto card = std::make_shared<TestProfile>(handler, generation);
    handler->Clear();
    ReadWholeCard(*card, paths);
    const auto first = handler->ApduCount();
    handler->Clear();
    ReadWholeCard(*card, paths);
    const auto second = handler->ApduCount();

    std::printf("%s: %zu files; first read %llu APDUs, second read (cache) %llu APDUs, least needed %llu APDUs\n",
                label, paths.size(), static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(second), static_cast<unsigned long long>(least));

    // Protected, on a fresh card that has read its serial number (which the
    // opening takes from the cache), beside a plain fresh card that has too.
    auto protectedCard = std::make_shared<TestProfile>(handler, generation);
    protectedCard->Get<FileSerialNumber>("");
    handler->Clear();
    protectedCard->OpenSecureChannel(SecureChannelType::ProfileKeys);
    const auto opening = handler->ApduCount();
    handler->Clear();
    const auto protectedBefore = handler->Card().ProtectedCommandCount();
    ReadWholeCard(*protectedCard, paths);
    const auto protectedRead = handler->ApduCount();
    const auto protectedCommands = handler->Card().ProtectedCommandCount() - protectedBefore;
    protectedCard->OpenSecureChannel(SecureChannelType::None);
    const auto plainCard = std::make_shared<TestProfile>(handler, generation);
    plainCard->Get<FileSerialNumber>("");
    handler->Clear();
    ReadWholeCard(*plainCard, paths);
    const auto plainRead = handler->ApduCount();
    std::printf("%s: channel opening %llu APDUs (least 3); whole card read protected %llu APDUs "
                "(%llu of them protected, the rest GET RESPONSE), plain %llu APDUs\n",
                label, static_cast<unsigned long long>(opening), static_cast<unsigned long long>(protectedRead),
                static_cast<unsigned long long>(protectedCommands), static_cast<unsigned long long>(plainRead));
}

} // namespace

int main()
{
    try {
        const auto ca = Vcard::MakeTestCa();
        Count("gen1-eid", Vcard::MakeGen1Image(ca), 1);
        Count("gen2-eid", Vcard::MakeGen2Image(ca), 2);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "card_read_count: %s\n", e.what());
        return 1;
    }
}
