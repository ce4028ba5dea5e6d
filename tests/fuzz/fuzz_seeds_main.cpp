// fuzz-seeds CARD_DIR CERTIFICATE_DIR
// Seeds made at build time from the virtual card's fixture images (fresh
// keys and certificates each time, nothing committed):
// - CARD_DIR: one tape per generation and cache setting, recorded while the
//   card session (CardSession.h) runs against the in-process virtual card,
//   so the card target starts from sessions that pass every step;
// - CERTIFICATE_DIR: the images' certificates, bare DER and as the card's
//   certificate files hold them.

#include "tests/fuzz/AnswerTape.h"
#include "tests/fuzz/CardSession.h"
#include "tests/vcard/CardImageFactory.h"
#include "tests/vcard/VirtualCardHandler.h"

#include "Terminal/Apdu/SecurityDataObjectCommands.h"
#include "Terminal/Card/Card.h"
#include "Terminal/Card/DiffieHellman.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/SecretKey.h"
#include "Terminal/Card/SecurityEnvironment.h"
#include "Terminal/Foundation/TerminalException.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

using namespace Dov::Ziruvorozo::Terminal;
namespace Vcard = Dov::Ziruvorozo::Terminal::Vcard;

namespace {

// The virtual card's connection, keeping every answer on a tape.
class Recorder : public Vcard::VirtualCardHandler {
public:
    using VirtualCardHandler::VirtualCardHandler;

    ApduResponse Send(const ApduCommand& command) override
    {
        try {
            auto answer = VirtualCardHandler::Send(command);
            Fuzz::AnswerTape::Append(tape, answer);
            return answer;
        } catch (const TerminalException& e) {
            const auto event = e.code == ErrorCode::ConnectionReset ? Fuzz::AnswerTape::ResetEntry
                                                                     : Fuzz::AnswerTape::RemovedEntry;
            tape.push_back(static_cast<std::uint8_t>(event >> 8));
            tape.push_back(static_cast<std::uint8_t>(event));
            throw;
        }
    }

    bytes tape;
};

template <typename Data>
void Write(const std::string& path, const Data& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// The objects the fixture images lack, written through the library as a
// personalisation would: a symmetric key set, Diffie-Hellman parameters and
// a security environment, each "01". Through a Card, so that a refusal stops
// the recording.
void AddSecurityObjects(const std::shared_ptr<Vcard::VirtualCard>& virtualCard)
{
    const auto card = std::make_shared<Card>("Virtual Reader 0", "", std::make_shared<Vcard::VirtualCardHandler>(virtualCard),
                                             false, "", "");
    const bytes rules{0x00, 0x01};
    auto key = std::make_shared<SecretKey>(*card, "01", rules, 16, 0xFFFF, 0xFFFF);
    key->SetMacKey(bytes(16, 0x4D));
    key->SetEncKey(bytes(16, 0x45));
    CreateSymmetricKey(*card, key);
    UpdateSymmetricKey(*card, key);
    auto dh = std::make_shared<DiffieHellman>(*card, "01", rules, 0, 0, 0xFFFF, 0xFFFF);
    dh->SetKeySize(16);
    dh->SetParam97(bytes(16, 0x97));
    dh->SetParam98(bytes(16, 0x98));
    dh->SetParam99(bytes(16, 0x99));
    CreateDiffieHellman(*card, dh);
    UpdateDiffieHellman(*card, dh);
    auto se = std::make_shared<SecurityEnvironment>(*card, "01", rules, bytes{0x01});
    se->SetTemplate(bytes{0x80, 0x01, 0x02});
    CreateSecurityEnvironment(*card, se);
    UpdateSecurityEnvironment(*card, se);
}

void RecordSessions(const Vcard::CardImage& image, const std::string& name, std::uint8_t generation,
                    const std::string& dir)
{
    for (const std::uint8_t cache : {std::uint8_t{0}, Fuzz::SessionOptions::CacheDisabled}) {
        const auto card = std::make_shared<Vcard::VirtualCard>(image);
        AddSecurityObjects(card);
        const auto recorder = std::make_shared<Recorder>(card);
        const std::uint8_t options = generation | cache;
        Fuzz::RunCardSession(recorder, options);
        // The session must replay its recording answer for answer, or the
        // seed would lead the fuzzer somewhere else than the card went.
        const auto& tape = recorder->tape;
        const auto replay = std::make_shared<Fuzz::AnswerTape>(tape.data(), tape.size());
        Fuzz::RunCardSession(replay, options);
        if (replay->Remaining() != 0 || replay->RanOut())
            throw std::runtime_error("the " + name + " session does not replay its recording");
        bytes seed{options};
        seed.insert(seed.end(), tape.begin(), tape.end());
        Write(dir + "/" + name + (cache != 0 ? "-nocache" : "-cache"), seed);
    }
}

// Each certificate file as the card holds it, and its certificate alone as
// the library takes it out of the file.
void WriteCertificates(const Vcard::CardImage& image, const std::string& name, const std::string& dir)
{
    Fuzz::AnswerTape noCard(nullptr, 0);
    for (const char* path : {"C000C001", "C000C002", "C000C003", "C000C006"}) {
        const auto* file = image.FindFile(path);
        if (file == nullptr)
            continue;
        Write(dir + "/" + name + "-" + path + "-file", file->body);
        FileCertificate certificate(noCard, path, FileType::TransparentEF, 0, {}, 0);
        certificate.SetData(bytes(file->body.begin(), file->body.end()));
        Write(dir + "/" + name + "-" + path + "-der", certificate.GetCertificateData());
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: fuzz-seeds CARD_DIR CERTIFICATE_DIR\n";
        return 2;
    }
    try {
        const auto ca = Vcard::MakeTestCa();
        Write(std::string(argv[2]) + "/ca-der", Vcard::CertificateDer(ca.certificate));
        const auto gen1 = Vcard::MakeGen1Image(ca);
        const auto gen2 = Vcard::MakeGen2Image(ca);
        RecordSessions(gen1, "gen1", 0, argv[1]);
        RecordSessions(gen2, "gen2", Fuzz::SessionOptions::SecondGeneration, argv[1]);
        WriteCertificates(gen1, "gen1", argv[2]);
        WriteCertificates(gen2, "gen2", argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "fuzz-seeds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
