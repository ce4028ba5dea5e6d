/*
 * Opens first-generation secure channels either with local profile keys against key reference 12
 * or through a remote service that computes the cryptograms against key reference 10. Both paths
 * first fetch the card's serial number file and pass it to EstablishSymSC. The file also holds the
 * personalization step shared by first-generation profiles.
 */
#include "Terminal/Profiles/Gen1SecureChannel.h"

#include "Cas/SecureChannelWS.h"
#include "Terminal/Card/Card.h"
#include "Terminal/Card/FileSerialNumber.h"
#include "Terminal/Foundation/Config.h"
#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/SecureChannel/EstablishSymSC.h"

namespace Dov::Ziruvorozo::Terminal {

namespace {

constexpr std::uint8_t LocalKeyReference = 12;  // SDO.DevUser
constexpr std::uint8_t RemoteKeyReference = 10; // SDO.DevAdmin

template <typename Settings>
std::shared_ptr<ISecureChannel> OpenRemote(Card& card, const Settings& settings)
{
    // Host, port, SSL flag and CA certificate come from whichever settings object is passed, which
    // lets Config and ConfigPel share this code.
    Cas::SecureChannelWS service(settings.HostName, settings.Port, settings.UseSsl, settings.SslCaCertificate);
    const std::shared_ptr<File> serialNumber = card.Get<FileSerialNumber>("");
    // The service computes the cryptograms: no local keys.
    return EstablishSymSC(card, serialNumber, RemoteKeyReference, bytes(), bytes(), &service);
}

} // namespace

std::shared_ptr<ISecureChannel> OpenGen1SecureChannel(Card& card, SecureChannelType type, Gen1KeySelector keys,
                                                      RemoteServiceSection section)
{
    switch (type) {
    case SecureChannelType::ProfileKeys: {
        // A fresh ChannelKeys is built on each call, and the selector returns a reference into it
        // that is used only while configured is alive.
        const ChannelKeys configured;
        const ChannelKeyPair& pair = keys(configured);
        const std::shared_ptr<File> serialNumber = card.Get<FileSerialNumber>("");
        return EstablishSymSC(card, serialNumber, LocalKeyReference, pair.Enc, pair.Mac,
                              static_cast<IRemoteAuthentication*>(nullptr));
    }
    case SecureChannelType::RemoteService:
        // Only CasServicePel selects the Pel settings; any other section, CasService included,
        // uses the default Config.
        if (section == RemoteServiceSection::CasServicePel)
            return OpenRemote(card, ConfigPel::Instance());
        return OpenRemote(card, Config::Instance());
    default:
        // Any other channel type throws ProfileDenied.
        throw TerminalException(ErrorCode::ProfileDenied, "Secure channel type not supported.");
    }
}

void PersonalizeGen1Card(Card& card, bool announceStatus)
{
    Log* const log = CardBase::GetLog();
    log->Append(LogLevel::Info, "Personalize...");
    if (announceStatus)
        log->Append(LogLevel::Info, "Set applet status to PERSONALIZED.");
    // The state change happens whether or not the status line was announced.
    card.SetAppletState(AppletState::Personalised);
}

} // namespace Dov::Ziruvorozo::Terminal
