#pragma once

#include "Cas/SecureChannelWS.h"
#include "tests/Terminal/Foundation/TempDir.h"
#include "tests/standins/CasStandIn.h"
#include "tests/standins/ServiceIdentity.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Cas::Testing {

using StandIns::Bytes;
using StandIns::CasCardKeys;
using StandIns::CasStandIn;

// Reads the text two digits at a time, so a trailing odd digit is dropped because the loop needs i
// + 1 < size. A pair that does not start with a hex digit makes std::stoi throw.
inline Bytes Hex(const std::string& text)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Counting bytes from first, wrapping past 0xFF through the cast. For example, Sequence(3, 0x10)
// gives 10 11 12.
inline Bytes Sequence(std::size_t length, std::uint8_t first = 0)
{
    Bytes out(length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// The remote-path channel keys of the virtual card's images.
inline CasCardKeys Gen1Keys()
{
    return StandIns::FixtureRemoteKeys(1);
}

inline CasCardKeys Gen2Keys()
{
    return StandIns::FixtureRemoteKeys(2);
}

// The TLS material of a test program, made on first use: a CA and a server
// named "localhost"; a second CA with a server of the same name; and a server
// named otherwise.
struct TlsFiles {
    TempDir directory;
    std::string caFile, otherCaFile, misnamedCaFile;
    std::string serverFile, otherServerFile, misnamedServerFile;

    // Every file sits in one TempDir, so all paths stay valid for as long as this object lives.
    TlsFiles()
    {
        const auto good = StandIns::MakeServiceIdentity("good", {"localhost"});
        const auto other = StandIns::MakeServiceIdentity("other", {"localhost"});
        const auto misnamed = StandIns::MakeServiceIdentity("misnamed", {"service.invalid"});
        caFile = directory.Write("good-ca.pem", good.caPem);
        otherCaFile = directory.Write("other-ca.pem", other.caPem);
        misnamedCaFile = directory.Write("misnamed-ca.pem", misnamed.caPem);
        serverFile = directory.Write("good-server.pem", good.keyAndCertificatePem);
        otherServerFile = directory.Write("other-server.pem", other.keyAndCertificatePem);
        misnamedServerFile = directory.Write("misnamed-server.pem", misnamed.keyAndCertificatePem);
    }

    // The function-local static is built on the first call and kept until the program exits. Every
    // test therefore shares the same files, and the references into it never dangle.
    static TlsFiles& Get()
    {
        static TlsFiles files;
        return files;
    }
};

// Stand-ins over HTTP and TLS, and clients for them.
class CasFixture : public ::testing::Test {
protected:
    std::unique_ptr<CasStandIn> StartStandIn(bool tls, const CasCardKeys& keys = Gen1Keys())
    {
        return std::make_unique<CasStandIn>(keys, tls ? TlsFiles::Get().serverFile : std::string());
    }
    std::unique_ptr<SecureChannelWS> ClientFor(const CasStandIn& standIn, bool tls,
                                               const ServiceTimeouts& timeouts = ServiceTimeouts())
    {
        // The host is always "localhost" to match the good server's name. The CA file is passed
        // only for TLS.
        return std::make_unique<SecureChannelWS>("localhost", standIn.Port(), tls,
                                                 tls ? TlsFiles::Get().caFile : std::string(), timeouts);
    }
    static TlsFiles& Tls() { return TlsFiles::Get(); }
};

} // namespace Dov::Ziruvorozo::Cas::Testing
