#include "Terminal/Card/Card.h"

#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Apdu/StatusWords.h"
#include "Terminal/Card/CardTransaction.h"
#include "Terminal/Card/SecretWipe.h"

#include <cxxabi.h>

#include <exception>
#include <utility>

namespace Dov::Ziruvorozo::Terminal {

namespace {

constexpr std::uint8_t ChainingBit = 0x10;
constexpr int MaxGetResponses = 1024;
constexpr std::size_t MaxCollected = 0x10000;

} // namespace

Card::Card(const std::string& readerName, const std::string& atr, std::shared_ptr<ICommandHandler> handler,
           bool cacheEnabled, const std::string& typeName, const std::string& displayName)
    : CardBase(readerName, std::move(handler)),
      atr(atr),
      typeName(typeName),
      displayName(displayName),
      hasTypeName(!typeName.empty()),
      family(DescribeFamily(typeName)),
      isCacheEnabled(cacheEnabled)
{
    cardUuid = GetUuid(*this);
}

Card::~Card()
{
    // Objects may outlive the card; their forwarding must stop first.
    lifetime.reset();
    try {
        ObjectChanged.disconnect_all_slots();
    } catch (...) {
    }
    actions.clear();
}

// The attribute: the handler of a forced unwind binds no object, which the
// sanitizer's null check would take for a null reference.
__attribute__((no_sanitize("null"))) ApduResponse Card::Send(const ApduCommand& command)
{
    try {
        return SendChecked(command);
    } catch (const TerminalException&) {
        throw;
    } catch (abi::__forced_unwind&) {
        // A thread cancelled while it waits for the card goes on unwinding.
        throw;
    } catch (...) {
        throw TerminalException(ErrorCode::InternalError, "Execute - Internal error.");
    }
}

ApduResponse Card::SendChecked(const ApduCommand& command)
{
    const CardLock lock(*this);
    ApduResponse response;
    if (command.data.empty() || command.isRaw) {
        response = CardBase::Send(command);
    } else {
        const std::uint8_t chunk = CardBase::GetMaxDataLength();
        if (chunk == 0)
            throw TerminalException(ErrorCode::InvalidState, "Maximum command data length is zero.");

        const auto& data = command.data;
        // A piece copies part of the caller's data (a PIN, key parts): wiped once sent.
        const auto sendPiece = [&](std::uint8_t cla, std::size_t from, std::size_t to) {
            ApduCommand piece = MakeApdu(cla, command.ins, command.p1, command.p2,
                                         bytes(data.begin() + from, data.begin() + to), command.le);
            const WipeOnExit wipe(piece.data);
            return CardBase::Send(piece);
        };
        std::size_t offset = 0;
        while (data.size() - offset > chunk) {
            const auto answer = sendPiece(static_cast<std::uint8_t>(command.cla | ChainingBit), offset, offset + chunk);
            if (answer.sw != StatusWords::Success)
                throw StatusWordException(answer.sw);
            offset += chunk;
        }
        response = sendPiece(command.cla, offset, data.size());
    }

    // Plain answers were collected below already; inside a channel the
    // unwrapped answer may still announce more, fetched through the channel.
    int fetches = 0;
    while (StatusWords::IsBytesAvailable(response.sw)) {
        if (++fetches > MaxGetResponses || response.data.size() > MaxCollected)
            throw TerminalException(ErrorCode::InvalidResponse, "Response data too long.");
        auto next = CardBase::Send(MakeGetResponse(static_cast<std::uint8_t>(response.sw & 0xFF)));
        response.data.insert(response.data.end(), next.data.begin(), next.data.end());
        response.sw = next.sw;
    }

    if (StatusWords::IsSuccess(response.sw))
        return response;
    // A wrong PIN (63xx) leaves here as its status word too; the PIN object
    // turns it into -6 with the tries left.
    throw StatusWordException(response.sw);
}

void Card::OpenSecureChannel(SecureChannelType type)
{
    CardBase::OpenSecureChannel(type);
}

void Card::Configure(const Job_Card_ContactChipData& job)
{
    try {
        OnConfigure(job);
    } catch (const TerminalException&) {
        throw;
    } catch (const std::exception& e) {
        throw TerminalException(ErrorCode::InternalError, e.what());
    }
}

void Card::Personalize(const Job_Card_ContactChipData& job, const bytes& data)
{
    try {
        OnPersonalize(job, data);
    } catch (const TerminalException&) {
        throw;
    } catch (const std::exception& e) {
        throw TerminalException(ErrorCode::InternalError, e.what());
    }
}

const std::string& Card::SerialNumber()
{
    const CardLock lock(*this);
    if (serialNumber)
        return *serialNumber;
    CardTransaction transaction(*this);
    serialNumber = std::make_unique<std::string>(OnGetSerialNumber());
    transaction.End();
    return *serialNumber;
}

AppletState Card::GetAppletState()
{
    const auto status = Get<AppletStatus>(std::string());
    if (!status)
        throw TerminalException(ErrorCode::InvalidState, "Applet status not found.");
    return static_cast<AppletState>(GetAppletStatus(*status->GetCommandHandler()));
}

void Card::SetAppletState(AppletState state)
{
    const auto status = Get<AppletStatus>(std::string());
    if (!status)
        throw TerminalException(ErrorCode::InvalidState, "Applet status not found.");
    SetAppletStatus(*status->GetCommandHandler(), static_cast<std::uint8_t>(state));
}

void Card::OnConnectionReset() noexcept
{
    std::lock_guard<std::mutex> lock(cacheMutex);
    cache.OnClear();
}

void Card::OnConfigure(const Job_Card_ContactChipData&) {}

void Card::OnPersonalize(const Job_Card_ContactChipData&, bytes) {}

std::string Card::OnGetSerialNumber()
{
    return std::string();
}

void Card::Forward(CardObject& object, const std::string& objectType)
{
    // Owned cards are kept alive for the emission; an unowned card only
    // guards against its own destruction.
    std::weak_ptr<void> guard = weak_from_this();
    if (guard.expired())
        guard = lifetime;
    Card* self = this;
    object.PropertyChanged([self, guard, objectType](std::string property) {
        if (const auto keep = guard.lock())
            self->ObjectChanged(objectType, property);
    });
}

} // namespace Dov::Ziruvorozo::Terminal
