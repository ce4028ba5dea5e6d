#pragma once

#include "Terminal/Apdu/ICommandHandler.h"
#include "Terminal/Card/ISecureChannel.h"
#include "Terminal/Foundation/Conversions.h"
#include "Terminal/SecureChannel/IRemoteAuthentication.h"

#include <cstdint>
#include <memory>
#include <type_traits>

namespace Dov::Ziruvorozo::Terminal {

class File;

// Opens a first-generation secure channel by mutual authentication with key
// exchange: MANAGE SECURITY ENVIRONMENT (80 01 8C 83 01 and the key
// reference), GET CHALLENGE for 8 bytes and MUTUAL AUTHENTICATE with the
// 64-byte terminal token RND.IFD || SN.IFD || RND.ICC || SN.ICC || K.IFD,
// all sent through `handler` (the card itself, so refusals raise -5 there).
// The channel keys come from K.IFD XOR K.ICC by SHA-256, the counter from
// the two challenges.
//
// Without `service` the token is protected and the card's answer checked
// locally with KEnc (two-key triple DES) and KMac (retail MAC), 16 bytes
// each (channel type 4). With a service (type 5) the service protects the
// token and decrypts the answer; KEnc and KMac are then not used.
// Only the last 8 bytes of the serial-number file's data are used.
// Every random value, token and key half is wiped before the call returns.
std::shared_ptr<ISecureChannel> EstablishSymSC(ICommandHandler& handler, const std::shared_ptr<File>& serialNumberFile,
                                               std::uint8_t keyReference, const bytes& KEnc, const bytes& KMac,
                                               IRemoteAuthentication* service);

// The same with a service object that has the two calls of
// IRemoteAuthentication without deriving from it (the remote
// card-authentication service's SOAP client); a null pointer means none.
template <class Service, std::enable_if_t<!std::is_base_of_v<IRemoteAuthentication, Service>, int> = 0>
std::shared_ptr<ISecureChannel> EstablishSymSC(ICommandHandler& handler, const std::shared_ptr<File>& serialNumberFile,
                                               std::uint8_t keyReference, const bytes& KEnc, const bytes& KMac,
                                               Service* service)
{
    if (service == nullptr)
        return EstablishSymSC(handler, serialNumberFile, keyReference, KEnc, KMac,
                              static_cast<IRemoteAuthentication*>(nullptr));
    RemoteAuthentication<Service> remote(*service);
    return EstablishSymSC(handler, serialNumberFile, keyReference, KEnc, KMac, &remote);
}

} // namespace Dov::Ziruvorozo::Terminal
