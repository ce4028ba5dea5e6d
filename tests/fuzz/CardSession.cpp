/*
 * Runs one fixed sequence of card operations on a FuzzProfile over the given connection: reads,
 * then PIN verifications and key operations, then repeated reads. Step ends each operation on its
 * own, so one failing command never changes which operations follow. Because the sequence does not
 * depend on the answers beyond what the library itself does, a tape recorded from the virtual card
 * is consumed in the same order when replayed. If building the profile fails, nothing else runs.
 */
#include "tests/fuzz/CardSession.h"

#include "tests/fuzz/FuzzProfile.h"
#include "tests/fuzz/InspectCertificate.h"

#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Card/AppletStatus.h"
#include "Terminal/Card/AppletVersion.h"
#include "Terminal/Card/CardManager.h"
#include "Terminal/Card/CertificatesVersion.h"
#include "Terminal/Card/DiffieHellman.h"
#include "Terminal/Card/File.h"
#include "Terminal/Card/FileCardInfo.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/FilePicture.h"
#include "Terminal/Card/FileSerialNumber.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Card/PublicKey.h"
#include "Terminal/Card/SecretKey.h"
#include "Terminal/Card/SecurityEnvironment.h"
#include "Terminal/Card/SmartObjectCollection.h"
#include "Terminal/Foundation/TerminalException.h"

#include <functional>
#include <string>

namespace Dov::Ziruvorozo::Terminal::Fuzz {

namespace {

// The PIN values of the virtual card's fixture images, so that a recorded
// session gets past its verifications.
const char* const SignaturePin = "123456";
const char* const IdentificationPin = "234567";

// The P-256 base point, uncompressed: a valid peer key for the key agreement.
const char* const PeerPoint = "046B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296"
                              "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5";

void Step(const std::function<void()>& step)
{
    try {
        step();
    } catch (const TerminalException&) {
    }
}

void ReadObjects(FuzzProfile& card)
{
    Step([&] { card.SerialNumber(); });
    Step([&] {
        const auto status = card.Get<AppletStatus>("");
        // The status object's own command handler sends the applet status command a second time,
        // apart from what the Get already did.
        GetAppletStatus(*status->GetCommandHandler());
    });
    Step([&] { card.Get<AppletVersion>(""); });
    Step([&] { card.Get<CardManager>(""); });

    Step([&] { card.Get<File>("D003"); });
    Step([&] { card.Get<FileIdentity>(""); });
    Step([&] { card.Get<FilePicture>(""); });
    Step([&] { card.Get<FileCardInfo>(""); });
    Step([&] { card.Get<FileSerialNumber>(""); });

    // Certificate data is inspected only when the file yielded some, so an empty or refused file
    // sends nothing to InspectCertificate.
    for (const char* path : Testing::TestProfile::CertificatePaths)
        Step([&] {
            const auto file = card.Get<FileCertificate>(path);
            if (!file->GetCertificateData().empty())
                InspectCertificate(file->GetCertificateData());
        });
    Step([&] { card.Get<SmartObjectCollection<FileCertificate>>(""); });
    Step([&] { card.Get<CertificatesVersion>(""); });

    for (const char* name : {"01", "02", "03", "05"})
        Step([&] { card.Get<Pin>(name); });
    for (const char* name : {"01", "02", "03"}) {
        Step([&] { card.Get<PrivateKey>(name); });
        Step([&] { card.Get<PublicKey>(name); });
    }
    Step([&] { card.Get<SecretKey>("01"); });
    Step([&] { card.Get<DiffieHellman>("01"); });
    Step([&] { card.Get<SecurityEnvironment>("01"); });
}

// Both generations' operations run on either card: what a key cannot do the
// card (or the library, before sending) refuses.
void UseKeys(FuzzProfile& card)
{
    Step([&] { card.Get<Pin>("01")->Verify(SignaturePin); });
    Step([&] { card.Get<Pin>("02")->Verify(IdentificationPin); });

    // The hex prefix is 19 bytes; padding with 32 bytes of 5A gives a 51-byte input for
    // Authenticate.
    bytes digestInfo = ToByteVector("3031300D060960864801650304020105000420", Encoding::Hex);
    digestInfo.resize(digestInfo.size() + 32, 0x5A);
    Step([&] { card.Get<PrivateKey>("01")->Authenticate(digestInfo); });
    Step([&] { card.Get<PrivateKey>("01")->Decrypt(bytes(256, 0x42)); });
    Step([&] { card.Get<PrivateKey>("01")->ComputeDigitalSignature(bytes(32, 0x11)); });
    Step([&] { card.Get<PrivateKey>("02")->ClientServerAuthenticate(bytes(32, 0x22)); });
    Step([&] { card.Get<PrivateKey>("03")->ComputeDigitalSignature(bytes(48, 0x33)); });
    // The peer point converts to 65 bytes: the leading 04 and two 32-byte coordinates.
    Step([&] { card.Get<PrivateKey>("02")->GenerateSharedSecret(ToByteVector(PeerPoint, Encoding::Hex)); });
}

// Read again: from the cache where the card caches, else from the card.
void ReadAgain(FuzzProfile& card)
{
    Step([&] { card.Get<FileIdentity>(""); });
    Step([&] { card.Get<FileCertificate>("C000C001"); });
    // This PIN is requested with ReadFromCard, so it asks the card again even when the cache is
    // on.
    Step([&] { card.Get<Pin>("01", ReadBehaviour::ReadFromCard); });
    Step([&] { card.Get<PrivateKey>("02"); });
}

} // namespace

void RunCardSession(const std::shared_ptr<ICommandHandler>& connection, std::uint8_t options)
{
    std::shared_ptr<FuzzProfile> card;
    try {
        // Bit 01 of the options picks generation 2, otherwise 1; bit 02 turns the cache off. For
        // example options 03 gives generation 2 without cache, 00 gives generation 1 with cache.
        card = std::make_shared<FuzzProfile>(connection, (options & SessionOptions::SecondGeneration) != 0 ? 2 : 1,
                                             (options & SessionOptions::CacheDisabled) == 0);
    } catch (const TerminalException&) {
        // Construction refused by the card ends the session here, with no further commands sent.
        return;
    }
    // The order of the three rounds is fixed, so that the second round of reads comes after the
    // key operations and can be served from what the first round cached.
    ReadObjects(*card);
    UseKeys(*card);
    ReadAgain(*card);
}

} // namespace Dov::Ziruvorozo::Terminal::Fuzz
