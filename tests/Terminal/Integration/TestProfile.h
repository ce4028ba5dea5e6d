#pragma once

#include "Terminal/Card/Card.h"
#include "Terminal/Card/FileCertificate.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal::Testing {

// A small stand-in for the real card profiles: it registers the Get functions
// of the object types the tests read (and the private-key update), each built
// from the command functions as a base profile builds it, and reads the
// serial number from file D003. Generation 2 addresses its keys with
// BF92/BFA2 and marks its certificate files as second generation.
//
// It opens secure channels as a profile does: type 4 with the default local
// keys of the eID family (ChannelKeys: DovEid on the first generation, the
// user keys on the second) under key reference 12 or 1, type 5 through the
// remote service named by the configuration file given to UseRemoteService
// under key reference 10 or 2; any other type is refused with -7.
class TestProfile : public Card {
public:
    TestProfile(std::shared_ptr<ICommandHandler> handler, std::int32_t generation, bool cacheEnabled = true);
    ~TestProfile() override = default;

    // The configuration file whose "CasService" section names the remote service.
    void UseRemoteService(const std::string& configurationFile) { remoteServiceConfiguration = configurationFile; }
    // Channel openings that reached the establishment (first tries and retries).
    int OpeningCount() const { return openings; }

    // The certificate files the collection reads, in order.
    static const char* const CertificatePaths[5];

protected:
    std::string OnGetSerialNumber() override;
    std::shared_ptr<ISecureChannel> OnOpenSecureChannel(SecureChannelType type) override;

private:
    template <typename Record>
    std::shared_ptr<Record> ReadRecord(const std::string& name, const std::string& path);
    std::shared_ptr<FileCertificate> ReadCertificate(const std::string& path);

    std::string PrivateKeyClass() const;
    std::string PublicKeyClass() const;

    std::string remoteServiceConfiguration;
    int openings = 0;
};

} // namespace Dov::Ziruvorozo::Terminal::Testing
