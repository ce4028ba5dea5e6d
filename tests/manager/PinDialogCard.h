#pragma once

// The card side of the PIN dialog tests: the in-process virtual card behind
// a spy that notes the commands, a test profile that also writes PIN
// objects, and, for the operations that open their channel through the
// remote card-authentication service, the service's loopback stand-in.

#include "tests/Terminal/Foundation/TempDir.h"
#include "tests/Terminal/Integration/TestProfile.h"
#include "tests/Terminal/Integration/VirtualCardSetup.h"
#include "tests/standins/CasStandIn.h"
#include "tests/vcard/CardImageFactory.h"

#include "Terminal/Apdu/SecurityDataObjectCommands.h"
#include "Terminal/Card/FileSerialNumber.h"
#include "Terminal/Card/Pin.h"

#include <memory>
#include <string>
#include <vector>

namespace ManagerTesting {

namespace Terminal = Dov::Ziruvorozo::Terminal;
namespace Vcard = Dov::Ziruvorozo::Terminal::Vcard;
namespace StandIns = Dov::Ziruvorozo::StandIns;

// What the card saw of one operation, told apart: the secure channels
// opened (each a plain MSE SET, GET CHALLENGE and MUTUAL AUTHENTICATE in a
// row) and the operation's own commands. A stray opening command shows up
// among the operation's commands.
struct Traffic {
    std::string operation;     // the operation's instructions in hex, in order
    int openings = 0;          // complete channel openings
    bool allProtected = true;  // every command of the operation went through a channel

    explicit Traffic(const std::vector<Terminal::Testing::SentCommand>& log)
    {
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (i + 2 < log.size() && IsPlain(log[i], 0x22) && IsPlain(log[i + 1], 0x84)
                && IsPlain(log[i + 2], 0x82)) {
                ++openings;
                i += 2;
                continue;
            }
            operation += (operation.empty() ? "" : " ")
                + Terminal::ToString(Terminal::bytes{log[i].ins}, Terminal::Encoding::Hex);
            if ((log[i].cla & 0x0C) != 0x0C)
                allProtected = false;
        }
    }

private:
    static bool IsPlain(const Terminal::Testing::SentCommand& sent, std::uint8_t ins)
    {
        return sent.cla == 0x00 && sent.ins == ins;
    }
};

// The test profile with PIN objects writable (PUT DATA of their 7F41 part).
class PinCard : public Terminal::Testing::TestProfile {
public:
    PinCard(std::shared_ptr<Terminal::ICommandHandler> handler, int generation)
        : TestProfile(std::move(handler), generation)
    {
        Register<Terminal::Action::Update, Terminal::Pin>(
            [this](std::shared_ptr<Terminal::Pin> pin) { Terminal::UpdatePin(*this, pin); });
    }
};

// A fresh virtual card on a copy of `image`, behind the spy. The serial
// number that the channel openings name is read (and cached) at once, so
// that an operation's commands are the opening's and its own.
struct VirtualPinCard {
    explicit VirtualPinCard(const Vcard::CardImage& image)
        : virtualCard(std::make_shared<Vcard::VirtualCard>(image)),
          handler(std::make_shared<Terminal::Testing::SpyHandler>(virtualCard)),
          card(std::make_shared<PinCard>(handler, image.generation))
    {
        card->Get<Terminal::FileSerialNumber>("");
        handler->Clear();
    }

    // Starts the stand-in of the remote card-authentication service, holding
    // the image's remote-path keys, and points the profile at it.
    StandIns::CasStandIn& UseRemoteService()
    {
        const int generation = card->GetGeneration();
        remoteService = std::make_unique<StandIns::CasStandIn>(StandIns::FixtureRemoteKeys(generation));
        card->UseRemoteService(settings.Write(
            "cas.cfg", "[CasService]\nHostName = 127.0.0.1\nPort = " + std::to_string(remoteService->Port())
                           + "\nUseSsl = false\n"));
        return *remoteService;
    }

    const Vcard::CardPin& CardPin(std::uint8_t reference) const
    {
        snapshot = virtualCard->Snapshot();
        return snapshot.pins.at(reference);
    }

    Traffic Sent() const { return Traffic(handler->log); }

    std::shared_ptr<Vcard::VirtualCard> virtualCard;
    std::shared_ptr<Terminal::Testing::SpyHandler> handler;
    std::shared_ptr<PinCard> card;
    TempDir settings;
    std::unique_ptr<StandIns::CasStandIn> remoteService;
    mutable Vcard::CardImage snapshot;
};

// One first-generation image per test program (its keys take a while).
inline const Vcard::CardImage& Gen1Image()
{
    static const Vcard::CardImage image = Vcard::MakeGen1Image(Vcard::MakeTestCa());
    return image;
}

inline const Vcard::CardImage& Gen2Image()
{
    static const Vcard::CardImage image = Vcard::MakeGen2Image(Vcard::MakeTestCa());
    return image;
}

} // namespace ManagerTesting
