#pragma once

#include "Terminal/Foundation/Conversions.h"

namespace Dov::Ziruvorozo::Terminal {

// The remote half of a channel opening of type 5: a service that holds the
// card's keys protects the terminal's authentication token and decrypts the
// card's answer, so the keys never reach this process. Both calls replace the
// vector's content; a failure raises and leaves it as it was.
class IRemoteAuthentication {
public:
    virtual ~IRemoteAuthentication() = default;
    // In: the terminal's plain token. Out: the token encrypted and MACed with
    // the card's keys, ready for MUTUAL AUTHENTICATE.
    virtual void MutualAuthenticate(bytes& token) = 0;
    // In: the card's encrypted answer. Out: the decrypted card token.
    virtual void VerifyMutualAuthenticate(bytes& answer) = 0;
};

// Lends any service object with the two calls (the SOAP client of the remote
// card-authentication service) to an establishment for one opening.
template <class Service>
class RemoteAuthentication final : public IRemoteAuthentication {
public:
    explicit RemoteAuthentication(Service& service) : service(service) {}
    void MutualAuthenticate(bytes& token) override { service.MutualAuthenticate(token); }
    void VerifyMutualAuthenticate(bytes& answer) override { service.VerifyMutualAuthenticate(answer); }

private:
    Service& service;
};

} // namespace Dov::Ziruvorozo::Terminal
