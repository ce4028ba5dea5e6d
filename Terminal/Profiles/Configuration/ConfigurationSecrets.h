#pragma once

#include "Terminal/Crypto/CryptoHelper.h"
#include "Terminal/Foundation/ChannelKeys.h"
#include "Terminal/Foundation/Conversions.h"

#include <string>

namespace Dov::Ziruvorozo::Terminal {

// A device key object's two keys (SDO.DevPerso, the health card's default
// SDO.DevAdmin): encryption and MAC key, as a channel key pair.
using DeviceKeyPair = ChannelKeyPair;

// The fixed values the blank-card configurations write into every card of a
// family: section "CardConfiguration" of the module's configuration file.
// Every entry has the system's own value as default, so a missing file or
// entry leaves them in force; a value that does not fit what it is written
// into is a configuration error (-11) naming the entry, never its value.
//
//   [CardConfiguration]
//   DevPersoEncKey, DevPersoMacKey        eID and health cards' SDO.DevPerso, 16 bytes in hexadecimal
//   SorDevPersoEncKey, SorDevPersoMacKey  Sor and Tav cards' SDO.DevPerso
//   PelDevPersoEncKey, PelDevPersoMacKey  Pel cards' SDO.DevPerso
//   HealthAdminEncKey, HealthAdminMacKey  health cards' SDO.DevAdmin when the job has none
//   HealthHolderPin                       health cards' PIN when the job has none: 5 to 10 characters
//   PelInitialPin                         Pel cards' PIN when the job has none: 6 to 8 bytes in hexadecimal
//   PelPrivateKeyFile                     Pel cards' built-in RSA key: a PEM or DER file holding
//                                         an RSA key of 2048 bits (relative names lie beside the module)
//
// The values are taken anew for every configuration, from the file as it then
// stands (SettingsSection), and wiped when the object goes.
class ConfigurationSecrets {
public:
    // GetConfigurationPath().
    ConfigurationSecrets();
    explicit ConfigurationSecrets(const std::string& path);
    ~ConfigurationSecrets() = default;
    ConfigurationSecrets(const ConfigurationSecrets&) = delete;
    ConfigurationSecrets& operator=(const ConfigurationSecrets&) = delete;

    DeviceKeyPair DevPerso;
    DeviceKeyPair SorDevPerso;
    DeviceKeyPair PelDevPerso;
    DeviceKeyPair HealthAdmin;
    bytes HealthHolderPin;
    bytes PelInitialPin;
    // Components of 128 bytes each.
    RSAPrivateComponents PelKey;
};

} // namespace Dov::Ziruvorozo::Terminal
