#pragma once

#include "Terminal/Apdu/ICommandHandler.h"
#include "Terminal/Foundation/Conversions.h"

#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

class Pin;
class PrivateKey;
class PublicKey;
class SecretKey;
class DiffieHellman;
class SecurityEnvironment;

// GET DATA 00 CB 3F FF with the header list (hexadecimal text) as data.
bytes GetSecurityDataObject(ICommandHandler& handler, const std::string& headerList);

// Create writes the control parameters, Update the present content members
// (nothing is sent when none is present). Objects are addressed by class and
// their name ("01"); keys always as first-generation objects.
void CreatePin(ICommandHandler& handler, std::shared_ptr<Pin> pin);
void UpdatePin(ICommandHandler& handler, std::shared_ptr<Pin> pin);
std::shared_ptr<Pin> GetPin(ICommandHandler& handler, const std::string& name);

// Key Get names carry the class: "BF9001", "BF9201", "BFA001", "BFA201".
void CreatePrivateKey(ICommandHandler& handler, std::shared_ptr<PrivateKey> key);
void UpdatePrivateKey(ICommandHandler& handler, std::shared_ptr<PrivateKey> key);
std::shared_ptr<PrivateKey> GetPrivateKey(ICommandHandler& handler, const std::string& name);

void CreatePublicKey(ICommandHandler& handler, std::shared_ptr<PublicKey> key);
void UpdatePublicKey(ICommandHandler& handler, std::shared_ptr<PublicKey> key);
std::shared_ptr<PublicKey> GetPublicKey(ICommandHandler& handler, const std::string& name);

void CreateSymmetricKey(ICommandHandler& handler, std::shared_ptr<SecretKey> key);
void UpdateSymmetricKey(ICommandHandler& handler, std::shared_ptr<SecretKey> key);
std::shared_ptr<SecretKey> GetSymmetricKey(ICommandHandler& handler, const std::string& name);

void CreateDiffieHellman(ICommandHandler& handler, std::shared_ptr<DiffieHellman> dh);
void UpdateDiffieHellman(ICommandHandler& handler, std::shared_ptr<DiffieHellman> dh);
std::shared_ptr<DiffieHellman> GetDiffieHellman(ICommandHandler& handler, const std::string& name);

void CreateSecurityEnvironment(ICommandHandler& handler, std::shared_ptr<SecurityEnvironment> se);
void UpdateSecurityEnvironment(ICommandHandler& handler, std::shared_ptr<SecurityEnvironment> se);
std::shared_ptr<SecurityEnvironment> GetSecurityEnvironment(ICommandHandler& handler, const std::string& name);

} // namespace Dov::Ziruvorozo::Terminal
