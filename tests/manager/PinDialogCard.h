#pragma once

// The card side of the PIN dialog tests: the in-process virtual card behind
// a spy that counts the commands, extended with RESET RETRY COUNTER (which
// only the card manager sends), and a test profile that also writes PIN
// objects.

#include "tests/Terminal/Integration/TestProfile.h"
#include "tests/Terminal/Integration/VirtualCardSetup.h"
#include "tests/vcard/CardImageFactory.h"

#include "Terminal/Apdu/SecurityDataObjectCommands.h"
#include "Terminal/Card/Pin.h"

#include <memory>
#include <set>
#include <string>

namespace ManagerTesting {

namespace Terminal = Dov::Ziruvorozo::Terminal;
namespace Vcard = Dov::Ziruvorozo::Terminal::Vcard;

// RESET RETRY COUNTER with new reference data (P1 02) on top of the virtual
// card: allowed once the PUK or the identification PIN was presented
// successfully since power-on (as after the PUK check of an unblocking, or
// the initial-PIN change of an activation), else 6982. The new value is
// stored with the card's own PUT DATA, which also refills the counter.
class CardHandler : public Terminal::Testing::SpyHandler {
public:
    using SpyHandler::SpyHandler;

    Terminal::ApduResponse Send(const Terminal::ApduCommand& command) override
    {
        if (command.ins == 0x2C)
            return ResetRetryCounter(command);
        auto response = SpyHandler::Send(command);
        if ((command.ins == 0x20 && !command.data.empty()) || command.ins == 0x24) {
            if (response.sw == 0x9000)
                presented.insert(command.p2);
            else
                presented.erase(command.p2);
        }
        return response;
    }

    void Reset() override
    {
        presented.clear();
        SpyHandler::Reset();
    }

    // The instructions sent, in order.
    std::string Instructions() const
    {
        std::string text;
        for (const auto& sent : log)
            text += (text.empty() ? "" : " ") + Terminal::ToString(bytes(1, sent.ins), Terminal::Encoding::Hex);
        return text;
    }

    using bytes = Terminal::bytes;

private:
    // Sends to the virtual card without the spy's note.
    class Direct : public Terminal::ICommandHandler {
    public:
        explicit Direct(CardHandler& owner) : owner(owner) {}
        std::uint8_t GetMaxDataLength() override { return 255; }
        void BeginTransaction() override {}
        void EndTransaction() override {}
        bool IsPresent() override { return true; }
        void Reset() override {}
        Terminal::ApduResponse Send(const Terminal::ApduCommand& command) override
        {
            return owner.VirtualCardHandler::Send(command);
        }

    private:
        CardHandler& owner;
    };

    Terminal::ApduResponse ResetRetryCounter(const Terminal::ApduCommand& command)
    {
        log.push_back({command.cla, command.ins, command.p1, command.p2, command.data.size(), {}});
        if (command.p1 != 0x02 || command.data.empty())
            return {0x6A86, {}};
        if (presented.count(0x05) == 0 && presented.count(0x02) == 0)
            return {0x6982, {}};
        Direct direct(*this);
        auto pin = std::make_shared<Terminal::Pin>(direct, Terminal::ToString(bytes{command.p2}, Terminal::Encoding::Hex),
                                                   bytes{}, 0, 0, 0, 0);
        pin->SetValue(command.data);
        try {
            Terminal::UpdatePin(direct, pin);
        } catch (const Terminal::TerminalException&) {
            return {0x6A88, {}};
        }
        return {0x9000, {}};
    }

    std::set<std::uint8_t> presented;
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

// A fresh virtual card on a copy of `image`, behind the spy.
struct VirtualPinCard {
    explicit VirtualPinCard(const Vcard::CardImage& image)
        : virtualCard(std::make_shared<Vcard::VirtualCard>(image)),
          handler(std::make_shared<CardHandler>(virtualCard)),
          card(std::make_shared<PinCard>(handler, image.generation))
    {
        handler->Clear();
    }

    const Vcard::CardPin& CardPin(std::uint8_t reference) const
    {
        snapshot = virtualCard->Snapshot();
        return snapshot.pins.at(reference);
    }

    std::shared_ptr<Vcard::VirtualCard> virtualCard;
    std::shared_ptr<CardHandler> handler;
    std::shared_ptr<PinCard> card;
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
