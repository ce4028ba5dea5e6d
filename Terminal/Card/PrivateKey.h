#pragma once

#include "Terminal/Card/KeyBase.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// A private key on the card (RSA or EC) and the operations the card runs with it.
class PrivateKey : public KeyBase {
public:
    PrivateKey(ICommandHandler& handler, const std::string& name, const bytes& accessRules, std::int16_t keySize,
        std::uint8_t nonRepudiation, std::uint16_t maxUsage, std::uint16_t remUsage);
    // Wipes the key components.
    ~PrivateKey() override;

    // RSA signature (INTERNAL AUTHENTICATE). Card failures pass unchanged.
    bytes Authenticate(bytes data);
    // EC signatures of a 32- or 48-byte hash; other lengths raise -1 and send
    // nothing. Card failures pass unchanged.
    bytes ComputeDigitalSignature(bytes hash);
    bytes ClientServerAuthenticate(bytes hash);
    // EC key agreement and RSA decryption. A reset (-10) or removed (-13) card
    // passes unchanged; every other failure becomes -1 with the operation's
    // text, carrying the card's status word and the original as its cause.
    bytes GenerateSharedSecret(bytes publicKey);
    bytes Decrypt(bytes cryptogram);

    std::uint8_t GetNonRepudiation() const { return NonRepudiation; }
    const std::optional<bytes>& GetP() const { return P; }
    const std::optional<bytes>& GetQ() const { return Q; }
    const std::optional<bytes>& GetQInv() const { return QInv; }
    const std::optional<bytes>& GetDP() const { return DP; }
    const std::optional<bytes>& GetDQ() const { return DQ; }

    void SetNonRepudiation(std::uint8_t value) { NonRepudiation = value; }
    void SetP(std::optional<bytes> value);
    void SetQ(std::optional<bytes> value);
    void SetQInv(std::optional<bytes> value);
    void SetDP(std::optional<bytes> value);
    void SetDQ(std::optional<bytes> value);

    bool HoldsSecrets() const override { return P || Q || QInv || DP || DQ; }

private:
    std::uint8_t NonRepudiation;
    std::optional<bytes> P;
    std::optional<bytes> Q;
    std::optional<bytes> QInv;
    std::optional<bytes> DP;
    std::optional<bytes> DQ;
};

} // namespace Dov::Ziruvorozo::Terminal
