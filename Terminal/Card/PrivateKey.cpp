/*
 * Runs the card's private-key operations and keeps the key parts (P, Q, QInv, DP, DQ) this object
 * may hold. Each operation turns the key's name into a one-byte reference and takes the command
 * handler. It then sends one security command through one of two wrappers, which decide which
 * failures reach the caller unchanged and which are rewrapped with the operation's message. The
 * two signature operations check the hash length before anything is sent. Key parts are wiped when
 * replaced and when the key is destroyed.
 */
#include "Terminal/Card/PrivateKey.h"

#include "Terminal/Apdu/SecurityCommands.h"
#include "Terminal/Card/SecretWipe.h"
#include "Terminal/Foundation/TerminalException.h"

#include <exception>
#include <utility>

namespace Dov::Ziruvorozo::Terminal {

namespace {

// Every failure raised locally here uses InternalError, the -1 the header comments name.
[[noreturn]] void Fail(const char* message)
{
    throw TerminalException(ErrorCode::InternalError, message);
}

void CheckHashSize(const bytes& hash)
{
    // Only 32 and 48 bytes pass; an empty hash, for example, fails here before any command is
    // built.
    if (hash.size() != 32 && hash.size() != 48)
        Fail("Unable to compute digital signature, invalid hash size.");
}

// Card failures pass as they are; anything else becomes -1 with the message.
template <typename Operation>
bytes KeepCardFailures(Operation operation, const char* message)
{
    // TerminalException is caught first, so a card failure is rethrown as the same object and only
    // other standard exceptions reach the second clause.
    try {
        return operation();
    } catch (const TerminalException&) {
        throw;
    } catch (const std::exception&) {
        // Fail never returns, so no value is needed after it; exceptions not derived from
        // std::exception pass through untouched.
        Fail(message);
    }
}

// A reset or removed card passes as it is, so callers can reconnect or close
// their session; every other failure becomes -1 with the message, keeping the
// card's status word (6982 not logged in, 6983 blocked, 6A88 no such key) and
// the original failure as its cause.
template <typename Operation>
bytes KeepConnectionFailures(Operation operation, const char* message)
{
    try {
        return operation();
    } catch (const TerminalException& e) {
        // For example, a card answering with a failing status word is rewrapped, while a reset
        // during the command keeps ConnectionReset.
        if (e.code == ErrorCode::ConnectionReset || e.code == ErrorCode::CardRemoved)
            throw;
        // A copy of e becomes the cause because e ends with the catch block; the status word is
        // also copied out so callers can read it without opening the cause.
        throw TerminalException(ErrorCode::InternalError, message, std::string(), e.StatusWord(),
                                std::make_shared<TerminalException>(e));
    } catch (const std::exception&) {
        Fail(message);
    }
}

} // namespace

PrivateKey::PrivateKey(ICommandHandler& handler, const std::string& name, const bytes& accessRules,
    std::int16_t keySize, std::uint8_t nonRepudiation, std::uint16_t maxUsage, std::uint16_t remUsage)
    : KeyBase(handler, name, accessRules, keySize, maxUsage, remUsage), NonRepudiation(nonRepudiation)
{
}

// Only the five key parts are wiped; NonRepudiation is left as is.
PrivateKey::~PrivateKey()
{
    WipeSecret(P);
    WipeSecret(Q);
    WipeSecret(QInv);
    WipeSecret(DP);
    WipeSecret(DQ);
}

// Each setter wipes the part it replaces before taking the new one; passing std::nullopt clears
// the part, so HoldsSecrets can turn false.
void PrivateKey::SetP(std::optional<bytes> value) { ReplaceSecret(P, std::move(value)); }
void PrivateKey::SetQ(std::optional<bytes> value) { ReplaceSecret(Q, std::move(value)); }
void PrivateKey::SetQInv(std::optional<bytes> value) { ReplaceSecret(QInv, std::move(value)); }
void PrivateKey::SetDP(std::optional<bytes> value) { ReplaceSecret(DP, std::move(value)); }
void PrivateKey::SetDQ(std::optional<bytes> value) { ReplaceSecret(DQ, std::move(value)); }

bytes PrivateKey::Authenticate(bytes data)
{
    // The reference and handler are taken outside the wrapper, so a failure in either reaches the
    // caller as raised, not under the operation's message.
    const std::uint8_t reference = ToByte(GetName());
    const auto handler = GetCommandHandler();
    // The lambda captures by reference and runs once, inside the wrapper's try block.
    return KeepCardFailures([&] { return InternalAuthenticate(*handler, reference, data); },
        "Unable to encrypt provided data.");
}

bytes PrivateKey::ComputeDigitalSignature(bytes hash)
{
    const std::uint8_t reference = ToByte(GetName());
    // The reference is derived before the size check, so a bad name is reported ahead of a bad
    // hash.
    CheckHashSize(hash);
    const auto handler = GetCommandHandler();
    return KeepCardFailures([&] { return DigitalSignature(*handler, reference, hash); },
        "Unable to compute digital signature using provided data.");
}

bytes PrivateKey::ClientServerAuthenticate(bytes hash)
{
    const std::uint8_t reference = ToByte(GetName());
    CheckHashSize(hash);
    const auto handler = GetCommandHandler();
    return KeepCardFailures([&] { return CSAuthenticate(*handler, reference, hash); },
        "Unable to client/server authentication using provided data.");
}

bytes PrivateKey::GenerateSharedSecret(bytes publicKey)
{
    const std::uint8_t reference = ToByte(GetName());
    const auto handler = GetCommandHandler();
    // Decipherment uses the connection wrapper, so a card refusal comes back as -1 with this text
    // instead of the card's own error code.
    return KeepConnectionFailures([&] { return DecipherKey(*handler, reference, publicKey); },
        "Unable to generate shared secret (key decipherment) using provided public key.");
}

bytes PrivateKey::Decrypt(bytes cryptogram)
{
    const std::uint8_t reference = ToByte(GetName());
    const auto handler = GetCommandHandler();
    return KeepConnectionFailures([&] { return Decipher(*handler, reference, cryptogram); },
        "Unable to decrypt provided data.");
}

} // namespace Dov::Ziruvorozo::Terminal
