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

// Opens a second-generation secure channel: the mutual authentication of
// EstablishSymSC with AES-CBC and AES-CMAC, 16-byte challenges and the
// 80-byte terminal token RND.IFD || SN.IFD || RND.ICC || SN.ICC || K.IFD.
// KEnc and KMac hold 16 or 32 bytes (else -4 before anything is sent); their
// lengths choose the algorithm reference of MANAGE SECURITY ENVIRONMENT and
// the lengths of the channel keys. Without `service` (type 4) they are the
// card's keys; with a service (type 5) only their lengths count.
//
// A card removed (-13) or reset (-10) during MUTUAL AUTHENTICATE is reported
// as such; every other failure of that exchange, a refusal included, is
// -8 "No implementation.". The card's answer must carry a MAC of 8 to 16
// bytes on the local path. Every random value, token and key half is wiped
// before the call returns.
std::shared_ptr<ISecureChannel> EstablishSymSCGen2(ICommandHandler& handler,
                                                   const std::shared_ptr<File>& serialNumberFile,
                                                   std::uint8_t keyReference, const bytes& KEnc, const bytes& KMac,
                                                   IRemoteAuthentication* service);

// The same with a service object that has the two calls of
// IRemoteAuthentication without deriving from it; a null pointer means none.
template <class Service, std::enable_if_t<!std::is_base_of_v<IRemoteAuthentication, Service>, int> = 0>
std::shared_ptr<ISecureChannel> EstablishSymSCGen2(ICommandHandler& handler,
                                                   const std::shared_ptr<File>& serialNumberFile,
                                                   std::uint8_t keyReference, const bytes& KEnc, const bytes& KMac,
                                                   Service* service)
{
    if (service == nullptr)
        return EstablishSymSCGen2(handler, serialNumberFile, keyReference, KEnc, KMac,
                                  static_cast<IRemoteAuthentication*>(nullptr));
    RemoteAuthentication<Service> remote(*service);
    return EstablishSymSCGen2(handler, serialNumberFile, keyReference, KEnc, KMac, &remote);
}

} // namespace Dov::Ziruvorozo::Terminal
