#pragma once

#include "Terminal/Card/Card.h"
#include "Terminal/Card/FileCertificate.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal::Testing {

// A small stand-in for the real card profiles: it registers the Get functions
// of the object types the in-process tests read (and the private-key
// update), each built from the command
// functions as a base profile builds it, and reads the serial number from
// file D003. Generation 2 addresses its keys with BF92/BFA2 and marks its
// certificate files as second generation.
class TestProfile : public Card {
public:
    TestProfile(std::shared_ptr<ICommandHandler> handler, std::int32_t generation, bool cacheEnabled = true);
    // As a card registry factory builds a profile: the reader, the ATR and the
    // names come from the registry's table.
    TestProfile(const std::string& readerName, const std::string& atr, std::shared_ptr<ICommandHandler> handler,
                bool cacheEnabled, const std::string& typeName, const std::string& displayName,
                std::int32_t generation);
    ~TestProfile() override = default;

    // The certificate files the collection reads, in order.
    static const char* const CertificatePaths[5];

protected:
    std::string OnGetSerialNumber() override;

private:
    template <typename Record>
    std::shared_ptr<Record> ReadRecord(const std::string& name, const std::string& path);
    std::shared_ptr<FileCertificate> ReadCertificate(const std::string& path);

    std::string PrivateKeyClass() const;
    std::string PublicKeyClass() const;
};

} // namespace Dov::Ziruvorozo::Terminal::Testing
