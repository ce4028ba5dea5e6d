#include "pkcs11/CardMechanisms.h"

#include "pkcs11/CallerBuffer.h"
#include "pkcs11/CardFailureResult.h"
#include "pkcs11/PinText.h"
#include "pkcs11/Pkcs11Object.h"

#include "Terminal/Card/CardSession.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Card/ReadBehaviour.h"
#include "Terminal/Crypto/KDF.h"

#include <functional>
#include <optional>

namespace Dov::Ziruvorozo::Pkcs11 {

namespace {

using Terminal::bytes;
using Terminal::ReadBehaviour;
using Terminal::TerminalException;

constexpr ReadBehaviour CacheThenCard = ReadBehaviour::ReadFromCache | ReadBehaviour::ReadFromCard;

// The bytes PKCS #1 v1.5 padding takes of an RSA block.
constexpr CK_ULONG PaddingBytes = 11;

// What the card does with the private key once the PIN is verified.
using KeyWork = std::function<bytes(Terminal::PrivateKey&)>;

// Runs `work` inside one card session. A failure of the card library
// becomes the host's result through the one table (CardFailureResult),
// wherever in the session it happens; a PIN the card refused is noted on the
// use, so that the caller ends the login and no retry costs another try. A
// reset card passes on: the frame runs the whole call again.
CK_RV OnCard(CardKeyUse& use, const std::function<CK_RV()>& work)
{
    std::optional<CardFailureResult::Failure> failure;
    const CK_RV result = CardFailureResult::Answer(CardFailureResult::Work::KeyUse, failure, [&]() {
        const Terminal::CardSession session(use.card, Terminal::SecureChannelType::ProfileKeys);
        return work();
    });
    use.pinRejected = failure && CardFailureResult::IsPinRefusal(*failure);
    return result;
}

// Presents the slot's cached PIN to the card.
void VerifyCachedPin(const CardKeyUse& use, Terminal::Pin& pin)
{
    const PinText cached(use.login.pin);
    pin.Verify(cached.Text());
}

// The card's work with the key after the cached PIN, inside one card session;
// the answer is appended to `result`.
CK_RV UseKey(CardKeyUse& use, const KeyWork& work, bytes& result)
{
    return OnCard(use, [&]() -> CK_RV {
        const auto key = use.card.Get<Terminal::PrivateKey>(use.key.GetId(), CacheThenCard);
        const auto pin = use.card.Get<Terminal::Pin>(use.login.keySet, CacheThenCard);
        VerifyCachedPin(use, *pin);
        const bytes answer = work(*key);
        if (use.key.GetAlwaysAuthenticate())
            use.logOut = true;
        result.insert(result.end(), answer.begin(), answer.end());
        return CKR_OK;
    });
}

CK_RV Sign(CardKeyUse& use, CK_ULONG announced, const KeyWork& work, const CK_BYTE* data, CK_BYTE_PTR signature,
           CK_ULONG_PTR signatureLength, bytes& result)
{
    if (data == nullptr)
        return CKR_ARGUMENTS_BAD;
    // A held signature has its own length; otherwise the key's. Neither a
    // length query nor a buffer shorter than that reaches the card.
    const CK_ULONG needed = result.empty() ? announced : static_cast<CK_ULONG>(result.size());
    const CK_ULONG room = *signatureLength;
    CK_RV answer = CKR_OK;
    if (!CallerBuffer::Fits(signature, signatureLength, needed, answer))
        return answer;
    *signatureLength = room;

    // A held signature is handed out without the card.
    if (result.empty()) {
        const CK_RV used = UseKey(use, work, result);
        if (used != CKR_OK)
            return used;
    }
    // The card may answer longer than announced: the buffer's own room decides.
    return CallerBuffer::Deliver(result, signature, signatureLength);
}

} // namespace

CK_RV CardMechanisms::SignRSA(CardKeyUse& use, const CK_BYTE* data, CK_ULONG dataLength, CK_BYTE_PTR signature,
                              CK_ULONG_PTR signatureLength, bytes& result)
{
    // PKCS #1 v1.5 padding needs 11 bytes of the modulus: longer data is the
    // caller's fault, told before the card is asked.
    const CK_ULONG modulusBytes = use.key.GetKeySize() / 8;
    if (result.empty() && (modulusBytes < PaddingBytes || dataLength > modulusBytes - PaddingBytes))
        return CKR_DATA_LEN_RANGE;
    const auto work = [data, dataLength](Terminal::PrivateKey& key) {
        return key.Authenticate(bytes(data, data + dataLength));
    };
    return Sign(use, modulusBytes, work, data, signature, signatureLength, result);
}

CK_RV CardMechanisms::SignEC(CardKeyUse& use, const CK_BYTE* hash, CK_ULONG hashLength, CK_BYTE_PTR signature,
                             CK_ULONG_PTR signatureLength, bytes& result)
{
    // The signature key signs with PSO: COMPUTE DIGITAL SIGNATURE, every
    // other key with INTERNAL AUTHENTICATE.
    const bool signatureKey = use.card.GetFamily().PlaceOf(use.key.GetId()).role == Terminal::KeyRole::Signature;
    const auto work = [hash, hashLength, signatureKey](Terminal::PrivateKey& key) {
        bytes fitted(hash, hash + hashLength);
        return signatureKey ? key.ComputeDigitalSignature(std::move(fitted))
                            : key.ClientServerAuthenticate(std::move(fitted));
    };
    return Sign(use, use.key.GetKeySize() / 4, work, hash, signature, signatureLength, result);
}

CK_RV CardMechanisms::DecryptRSA(CardKeyUse& use, const CK_BYTE* encrypted, CK_ULONG encryptedLength,
                                 CK_BYTE_PTR data, CK_ULONG_PTR dataLength, bytes& result)
{
    // A held plaintext is handed out without the card.
    if (result.empty()) {
        // An RSA cryptogram is exactly as long as the modulus.
        if (encryptedLength != use.key.GetKeySize() / 8)
            return CKR_ENCRYPTED_DATA_LEN_RANGE;
        const auto work = [encrypted, encryptedLength](Terminal::PrivateKey& key) {
            return key.Decrypt(bytes(encrypted, encrypted + encryptedLength));
        };
        const CK_RV used = UseKey(use, work, result);
        if (used != CKR_OK)
            return used;
    }
    return CallerBuffer::Deliver(result, data, dataLength);
}

CK_RV CardMechanisms::DeriveECDHKey(CardKeyUse& use, const CK_MECHANISM& mechanism, bytes& output)
{
    if (mechanism.mechanism != CKM_ECDH1_DERIVE)
        return CKR_MECHANISM_INVALID;
    const auto* parameters = static_cast<const CK_ECDH1_DERIVE_PARAMS*>(mechanism.pParameter);
    // The parameter is read only when it is the structure the mechanism
    // defines; shared data are not supported.
    if (parameters == nullptr || mechanism.ulParameterLen != sizeof(CK_ECDH1_DERIVE_PARAMS) ||
        parameters->ulSharedDataLen != 0 || parameters->ulPublicDataLen == 0 || parameters->pPublicData == nullptr)
        return CKR_MECHANISM_PARAM_INVALID;

    return OnCard(use, [&]() -> CK_RV {
        const auto key = use.card.Get<Terminal::PrivateKey>(use.key.GetId(), CacheThenCard);
        const auto pin = use.card.Get<Terminal::Pin>(use.login.keySet, CacheThenCard);
        if (!use.login.IsPinCached())
            return CKR_USER_NOT_LOGGED_IN;
        VerifyCachedPin(use, *pin);
        const auto* peer = parameters->pPublicData;
        const bytes secret = key->GenerateSharedSecret(bytes(peer, peer + parameters->ulPublicDataLen));
        if (parameters->kdf == CKD_NULL) {
            output = secret;
            return CKR_OK;
        }
        Terminal::KDFAlgo algorithm;
        try {
            algorithm = Terminal::getKDFAlgoFromP11CKD(parameters->kdf);
        } catch (const TerminalException&) {
            return CKR_MECHANISM_PARAM_INVALID;
        }
        output = Terminal::KDF(secret, algorithm).DeriveHashKey(bytes(), bytes());
        return CKR_OK;
    });
}

} // namespace Dov::Ziruvorozo::Pkcs11
