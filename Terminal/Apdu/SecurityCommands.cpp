/*
 * Sends PIN commands and private-key operations. VerifyPin, ChangePin and ResetRetryCounter place
 * their secret bytes in the command's own data buffer and wipe it with WipeOnExit when they return
 * or throw. VerifyPin and ChangePin judge the answer through CheckPinStatus. Each key operation
 * goes through SecurityOperation, which sends MANAGE SECURITY ENVIRONMENT and then the operation
 * under one CardLock and returns the operation's data without examining either status word.
 */
#include "Terminal/Apdu/SecurityCommands.h"
#include "Terminal/Apdu/StatusWords.h"
#include "Terminal/Card/CardLock.h"
#include "Terminal/Card/SecretWipe.h"
#include "Terminal/Foundation/TerminalException.h"

#include <utility>

namespace Dov::Ziruvorozo::Terminal {

namespace {

ApduCommand MakeCommand(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, bytes data)
{
    // Every command here uses class byte 00.
    return MakeApdu(0x00, ins, p1, p2, std::move(data));
}

void CheckPinStatus(std::uint16_t sw)
{
    if (StatusWords::IsWrongPin(sw)) {
        // The low nibble gives the tries left: 0x63C2 gives 2, reported in the details as "02".
        const std::uint8_t tries = static_cast<std::uint8_t>(sw & 0x0F);
        throw TerminalException(ErrorCode::PinVerificationFailed, "Wrong PIN value.",
                                ToString(bytes{tries}, Encoding::Hex), sw);
    }
    if (sw != StatusWords::Success)
        throw StatusWordException(sw);
}

// The environment set by the MSE is the one the operation runs under: no
// other thread's MSE may come in between.
bytes SecurityOperation(ICommandHandler& handler, std::uint8_t mseTemplate, const bytes& algorithm,
                        std::uint8_t reference, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, bytes data)
{
    const CardLock lock(handler);
    // The MSE data is 80 <len> <algorithm> followed by 84 01 <reference>. Algorithm {02} with
    // reference 81 gives 80 01 02 84 01 81.
    bytes mseData{0x80, static_cast<std::uint8_t>(algorithm.size())};
    mseData.insert(mseData.end(), algorithm.begin(), algorithm.end());
    mseData.insert(mseData.end(), {0x84, 0x01, reference});
    // P1 41 together with the template in P2 sets the environment; its answer is not examined.
    handler.Send(MakeCommand(0x22, 0x41, mseTemplate, std::move(mseData)));

    // The answer may be a deciphered secret: handed over, not copied.
    ApduResponse response = handler.Send(MakeCommand(ins, p1, p2, std::move(data)));
    return std::move(response.data);
}

bool IsSha256Sized(const bytes& hash)
{
    // A 32-byte hash picks the first algorithm value; any other length picks the second.
    return hash.size() == 32;
}

} // namespace

void VerifyPin(ICommandHandler& handler, const std::string& pin, std::uint8_t reference)
{
    // The PIN characters are sent as raw bytes with no padding.
    ApduCommand verify = MakeCommand(0x20, 0x00, reference, bytes(pin.begin(), pin.end()));
    const WipeOnExit wipe(verify.data);
    const ApduResponse response = handler.Send(verify);
    CheckPinStatus(response.sw);
}

void ChangePin(ICommandHandler& handler, const std::string& oldPin, const std::string& newPin, std::uint8_t reference)
{
    if (oldPin.empty() || newPin.empty())
        throw TerminalException(ErrorCode::InvalidArgument, "Pin length is 0.");
    // The change must follow its own verification, not another thread's.
    const CardLock lock(handler);
    // VerifyPin raises on a wrong old PIN, so CHANGE REFERENCE DATA is never sent after one.
    VerifyPin(handler, oldPin, reference);

    // Both PINs go into one buffer sized up front: growing it would free a copy of the old PIN unwiped.
    ApduCommand change = MakeCommand(0x24, 0x00, reference, {});
    const WipeOnExit wipe(change.data);
    // The reserve covers both assign and insert, so neither one reallocates.
    change.data.reserve(oldPin.size() + newPin.size());
    change.data.assign(oldPin.begin(), oldPin.end());
    change.data.insert(change.data.end(), newPin.begin(), newPin.end());
    const ApduResponse response = handler.Send(change);
    CheckPinStatus(response.sw);
}

void ResetRetryCounter(ICommandHandler& handler, std::uint8_t reference, const std::string& value)
{
    // An empty value selects P1 03 with no data; any other value selects P1 02.
    ApduCommand reset = MakeCommand(0x2C, value.empty() ? 0x03 : 0x02, reference, bytes(value.begin(), value.end()));
    const WipeOnExit wipe(reset.data);
    handler.Send(reset);
}

bytes InternalAuthenticate(ICommandHandler& handler, std::uint8_t reference, const bytes& data)
{
    // Uses the A4 template with algorithm 02 and INTERNAL AUTHENTICATE (88).
    return SecurityOperation(handler, 0xA4, {0x02}, reference, 0x88, 0x00, 0x00, data);
}

bytes DigitalSignature(ICommandHandler& handler, std::uint8_t reference, const bytes& hash)
{
    const bytes algorithm = IsSha256Sized(hash) ? bytes{0xFF, 0x14, 0x08, 0x00} : bytes{0xFF, 0x15, 0x08, 0x00};
    // Runs PERFORM SECURITY OPERATION 2A with P1-P2 9E 9A under the B6 template.
    return SecurityOperation(handler, 0xB6, algorithm, reference, 0x2A, 0x9E, 0x9A, hash);
}

bytes CSAuthenticate(ICommandHandler& handler, std::uint8_t reference, const bytes& hash)
{
    const bytes algorithm = IsSha256Sized(hash) ? bytes{0xFF, 0x24, 0x08, 0x00} : bytes{0xFF, 0x25, 0x08, 0x00};
    return SecurityOperation(handler, 0xA4, algorithm, reference, 0x88, 0x00, 0x00, hash);
}

bytes DecipherKey(ICommandHandler& handler, std::uint8_t reference, const bytes& data)
{
    // Uses the B8 template and PSO 80 86, the same operation as Decipher but with another
    // algorithm value.
    return SecurityOperation(handler, 0xB8, {0xFF, 0x30, 0x04, 0x00}, reference, 0x2A, 0x80, 0x86, data);
}

bytes Decipher(ICommandHandler& handler, std::uint8_t reference, const bytes& cryptogram)
{
    bytes data{0x81};
    // The cryptogram is prefixed with byte 81 and moved into the command, so it is not copied
    // again.
    data.insert(data.end(), cryptogram.begin(), cryptogram.end());
    return SecurityOperation(handler, 0xB8, {0x1A}, reference, 0x2A, 0x80, 0x86, std::move(data));
}

} // namespace Dov::Ziruvorozo::Terminal
