#pragma once

#include "Terminal/Card/ISecureChannel.h"
#include "Terminal/Foundation/Conversions.h"
#include "Terminal/SecureChannel/DesSessionCipher.h"

#include <cstdint>

namespace Dov::Ziruvorozo::Terminal {

// First-generation secure messaging (ISO/IEC 7816-4): data under two-key
// triple DES in CBC mode from a zero IV, commands and answers authenticated
// by the ISO/IEC 9797-1 MAC algorithm 3 over an 8-byte send sequence counter
// (SSC) that leads the MAC input. Made by EstablishSymSC with the keys and
// counter the mutual authentication derived.
class EidSecureChannel : public ISecureChannel {
public:
    // KEnc and KMac must hold 16 bytes, the SSC 8 (else -4, naming the value).
    EidSecureChannel(const bytes& KEnc, const bytes& KMac, const bytes& SSC);
    ~EidSecureChannel() override;
    EidSecureChannel(const EidSecureChannel&) = delete;
    EidSecureChannel& operator=(const EidSecureChannel&) = delete;

    std::uint8_t GetMaxDataLength() override;
    // DO 87 (even INS) or DO 85 (odd INS) holding the padded, encrypted data,
    // DO 97 with the plain Le, DO 8E with the MAC; CLA gains 0C. The SSC
    // moves by one, not for a refused command.
    ApduCommand WrapCommand(const ApduCommand& command) override;
    // Checks the objects and the MAC (the SSC moves by one once the objects
    // are in place), then decrypts. The status word returned is the outer
    // one, which must equal the MAC-protected DO 99.
    ApduResponse UnwrapResponse(const ApduResponse& response) override;
    bool SessionEnded() const override { return ended; }

    // Replaces the counter (8 bytes, else -4).
    void SetSsc(const bytes& SSC);

private:
    DesSessionCipher cipher;
    bytes ssc;
    bool ended = false;
};

} // namespace Dov::Ziruvorozo::Terminal
