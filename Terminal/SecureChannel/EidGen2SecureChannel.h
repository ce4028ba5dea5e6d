#pragma once

#include "Terminal/Card/ISecureChannel.h"
#include "Terminal/Foundation/Conversions.h"
#include "Terminal/SecureChannel/AesSessionCipher.h"

#include <cstdint>

namespace Dov::Ziruvorozo::Terminal {

// Second-generation secure messaging (ISO/IEC 7816-4): data under AES-CBC
// (AES-128 or AES-256 by the length of KEnc) whose IV is the AES encryption
// of the 16-byte send sequence counter (SSC), commands and answers
// authenticated by AES-CMAC (by the length of KMac) cut to 8 bytes. Wrapped
// commands carry their whole body (Lc, objects, Le) and take the extended
// length form when the body exceeds 255 bytes. Made by EstablishSymSCGen2.
class EidGen2SecureChannel : public ISecureChannel {
public:
    // KEnc and KMac must hold 16 or 32 bytes (not necessarily the same), the
    // SSC 16 (else -4, naming the value).
    EidGen2SecureChannel(const bytes& KEnc, const bytes& KMac, const bytes& SSC);
    ~EidGen2SecureChannel() override;
    EidGen2SecureChannel(const EidGen2SecureChannel&) = delete;
    EidGen2SecureChannel& operator=(const EidGen2SecureChannel&) = delete;

    std::uint8_t GetMaxDataLength() override;
    // Moves the SSC by one first (not for a refused command), then builds
    // DO 87/85, DO 97 and DO 8E under it; the result is a raw command.
    ApduCommand WrapCommand(const ApduCommand& command) override;
    // Reads DO 87/85, DO 99 and DO 8E by position; the SSC moves by one once
    // DO 8E is found. The status word returned is the outer one, which must
    // equal DO 99 when the card sent one.
    ApduResponse UnwrapResponse(const ApduResponse& response) override;
    bool SessionEnded() const override { return ended; }

    // Replaces the counter (16 bytes, else -4).
    void SetSsc(const bytes& SSC);

private:
    AesSessionCipher cipher;
    bytes ssc;
    bool ended = false;
};

} // namespace Dov::Ziruvorozo::Terminal
