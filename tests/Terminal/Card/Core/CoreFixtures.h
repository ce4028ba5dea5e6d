#pragma once

// Small stand-ins shared by the card core tests: a secure channel that marks
// what it wraps, a profile that opens it and registers actions, and card
// objects that can raise property changes.

#include "Terminal/Card/Card.h"
#include "Terminal/Card/ComplexCardObject.h"
#include "Terminal/Card/ISecureChannel.h"
#include "Terminal/Foundation/TerminalException.h"

#include "tests/Terminal/Support/CatchTerminal.h"
#include "tests/Terminal/Support/ScriptedHandler.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Testing {

constexpr const char* UidCommand = "FF CA 00 00 00";
constexpr const char* UidAnswer = "04 A1 B2 C3 90 00";

// Wrapping sets CLA bits 0x0C and puts 87 in front of the data; unwrapping
// wants a trailing 8E and strips it, so tests can see both on the wire.
class FakeChannel : public ISecureChannel {
public:
    std::uint8_t maxData = 231;
    int wraps = 0;
    int unwraps = 0;
    std::vector<ApduResponse> unwrapped;
    std::function<void()> onWrap;
    // Status words the protected answers carry inside, in order.
    std::vector<std::uint16_t> innerStatus;

    std::uint8_t GetMaxDataLength() override { return maxData; }

    ApduCommand WrapCommand(const ApduCommand& command) override
    {
        ++wraps;
        if (onWrap)
            onWrap();
        if (command.data.size() > maxData)
            throw TerminalException(ErrorCode::SecureChannelCorrupt, "Data to long for wrapping.");
        ApduCommand wrapped = command;
        wrapped.cla = static_cast<std::uint8_t>(command.cla | 0x0C);
        wrapped.data.insert(wrapped.data.begin(), 0x87);
        return wrapped;
    }

    ApduResponse UnwrapResponse(const ApduResponse& response) override
    {
        ++unwraps;
        unwrapped.push_back(response);
        if (response.data.empty() || response.data.back() != 0x8E)
            throw TerminalException(ErrorCode::SecureChannelCorrupt, "MAC comparison failed.");
        ApduResponse plain = response;
        plain.data.pop_back();
        if (!innerStatus.empty()) {
            plain.sw = innerStatus.front();
            innerStatus.erase(innerStatus.begin());
        }
        return plain;
    }
};

// A card object whose one property can change.
class Thing : public ComplexCardObject {
public:
    Thing(ICommandHandler& handler, const std::string& name) : ComplexCardObject(handler, name) {}

    void SetValue(int newValue)
    {
        if (newValue == value)
            return;
        value = newValue;
        RaisePropertyChanged("Value");
    }
    int GetValue() const { return value; }

private:
    int value = 0;
};

class OtherThing : public CardObject {
public:
    explicit OtherThing(const std::string& name) : CardObject(name) {}
};

// A profile for tests: opens FakeChannel for type 4 (or fails as told) and
// lets tests register actions.
class TestProfile : public Card {
public:
    TestProfile(const std::string& reader, std::shared_ptr<ICommandHandler> handler, bool cache = true,
                const std::string& typeName = "TestProfile", const std::string& label = "Test Card")
        : Card(reader, "3B00", std::move(handler), cache, typeName, label)
    {
    }

    using Card::Register;
    using Card::SetGeneration;

    std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
    int opens = 0;
    // Failures to raise on the next hook calls, in order.
    std::vector<ErrorCode> hookFailures;
    std::function<std::string()> serial;
    std::function<void()> configure;

protected:
    std::shared_ptr<ISecureChannel> OnOpenSecureChannel(SecureChannelType type) override
    {
        ++opens;
        if (!hookFailures.empty()) {
            const auto code = hookFailures.front();
            hookFailures.erase(hookFailures.begin());
            throw TerminalException(code, "Secure channel type not supported.");
        }
        if (type != SecureChannelType::ProfileKeys)
            throw TerminalException(ErrorCode::ProfileDenied, "Secure channel type not supported.");
        channel = std::make_shared<FakeChannel>();
        return channel;
    }

    std::string OnGetSerialNumber() override { return serial ? serial() : std::string(); }

    void OnConfigure(const Job_Card_ContactChipData&) override
    {
        if (configure)
            configure();
    }
};

inline std::shared_ptr<ScriptedHandler> HandlerWithUid()
{
    auto handler = std::make_shared<ScriptedHandler>();
    handler->Expect(UidCommand, UidAnswer);
    return handler;
}


// Records every announcement of a channel change while it lives.
struct Announcements {
    struct Entry {
        std::string name;
        SecureChannelType type;
        std::shared_ptr<ISecureChannel> channel;
    };
    std::vector<Entry> entries;
    boost::signals2::scoped_connection connection;

    Announcements()
        : connection(CardBase::_secureChannelChanged.connect(
              [this](std::string name, SecureChannelType type, std::shared_ptr<ISecureChannel> channel) {
                  entries.push_back({std::move(name), type, std::move(channel)});
              }))
    {
    }
};

} // namespace Dov::Ziruvorozo::Terminal::Testing
