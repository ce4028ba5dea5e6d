/*
 * Makes a second-generation card usable. The constructor marks the card as generation 2 and, under
 * one card lock, selects the serial-number file or, failing that, the signature application by
 * AID. It then registers each action-table row under its compile-time action and type.
 * OpenGen2SecureChannel chooses between two ways of calling EstablishSymSCGen2: with the
 * configured user keys, or with same-length zero keys and a remote service.
 */
#include "Terminal/Profiles/Gen2BaseCard.h"

#include "Cas/SecureChannelWS.h"
#include "Terminal/Foundation/Config.h"
#include "Terminal/Profiles/ActionTable.h"
#include "Terminal/SecureChannel/EstablishSymSCGen2.h"

#include <utility>

namespace Dov::Ziruvorozo::Terminal {

namespace {

constexpr ActionTableLayout Gen2Layout{"BF92", "BFA2", 2};
constexpr const char* SignatureApplication = "A000000167455349474E";
constexpr std::uint8_t LocalKeyReference = 1;
constexpr std::uint8_t RemoteKeyReference = 2;
constexpr std::uint8_t SelectNoAnswer = 0x0C;

// Zeros as long as each of `keys`: with a service only the keys' lengths
// count, as they choose the algorithm.
ChannelKeyPair ZerosAsLongAs(const ChannelKeyPair& keys)
{
    // Only the lengths are copied: user keys of 16 and 32 bytes give zero vectors of 16 and 32
    // bytes, and an empty key gives an empty vector.
    return {bytes(keys.Enc.size(), 0), bytes(keys.Mac.size(), 0)};
}

} // namespace

Gen2BaseCard::Gen2BaseCard(const std::string& readerName, const std::string& atr,
                           std::shared_ptr<ICommandHandler> handler, bool cacheEnabled, const std::string& typeName,
                           const std::string& displayName)
    : Card(readerName, atr, std::move(handler), cacheEnabled, typeName, displayName)
{
    SetGeneration(2);
    {
        // One lock covers the select and its fallback and is released at the closing brace, before
        // the action table is registered.
        const CardLock lock(*this);
        try {
            SelectPath(*this, ProfileActions::SerialNumberPath, SelectNoAnswer, true);
        } catch (...) {
            // The catch takes any failure of the first select, not only card refusals, and the
            // hexadecimal AID text is converted to bytes first.
            SelectApplet(*this, ToByteVector(SignatureApplication, Encoding::Hex));
        }
    }
    // Each row's action and type are read from the row's type at compile time, so every row is
    // registered under its own action with its own function signature.
    RegisterActionTable(*this, Gen2Layout, [this](auto row, auto function) {
        using Row = decltype(row);
        Register<Row::action, typename Row::Type>(std::move(function));
    });
}

Gen2BaseCard::~Gen2BaseCard() = default;

ChannelKeyPair Gen2BaseCard::GetUserKeys()
{
    ChannelKeys configured;
    return {std::move(configured.Gen2UserEnc), std::move(configured.Gen2UserMac)};
}

std::string Gen2BaseCard::OnGetSerialNumber()
{
    return ProfileActions::SerialNumberText(*this);
}

std::shared_ptr<ISecureChannel> Gen2BaseCard::OpenGen2SecureChannel(SecureChannelType type)
{
    switch (type) {
    // The null service pointer is cast so the call resolves against the parameter of type
    // IRemoteAuthentication*; no service takes part in this case.
    case SecureChannelType::ProfileKeys: {
        const ChannelKeyPair keys = GetUserKeys();
        const std::shared_ptr<File> serialNumber = Get<FileSerialNumber>("");
        return EstablishSymSCGen2(*this, serialNumber, LocalKeyReference, keys.Enc, keys.Mac,
                                  static_cast<IRemoteAuthentication*>(nullptr));
    }
    case SecureChannelType::RemoteService: {
        const Config& settings = Config::Instance();
        // The service lives on this function's stack and is destroyed when the function returns,
        // after EstablishSymSCGen2 has finished with it.
        Cas::SecureChannelWS service(settings.HostName, settings.Port, settings.UseSsl, settings.SslCaCertificate);
        const std::shared_ptr<File> serialNumber = Get<FileSerialNumber>("");
        // The keys go, wiped, with the temporary that holds them: none stays
        // in the process through the exchange with the service.
        const ChannelKeyPair zeros = ZerosAsLongAs(GetUserKeys());
        return EstablishSymSCGen2(*this, serialNumber, RemoteKeyReference, zeros.Enc, zeros.Mac, &service);
    }
    default:
        // Any type other than the two cases lands here before Config::Instance is touched or any
        // command is sent.
        throw TerminalException(ErrorCode::ProfileDenied, "Secure channel type not supported.");
    }
}

} // namespace Dov::Ziruvorozo::Terminal
