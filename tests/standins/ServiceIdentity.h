#pragma once

#include <string>
#include <vector>

namespace Dov::Ziruvorozo::StandIns {

// PEM texts for a TLS stand-in, made at test time: a fresh CA, and a server
// key with its certificate issued by that CA for the given DNS names.
struct ServiceIdentity {
    std::string caPem;                // the CA certificate
    std::string keyAndCertificatePem; // the server key, then its certificate
};

ServiceIdentity MakeServiceIdentity(const std::string& name, const std::vector<std::string>& dnsNames);

} // namespace Dov::Ziruvorozo::StandIns
