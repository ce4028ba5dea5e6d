// Login, logout and PIN change of a session (the login is its slot's).
#include "pkcs11/Pkcs11Session.h"

#include "pkcs11/CallerBuffer.h"
#include "pkcs11/CardFailureResult.h"
#include "pkcs11/PinText.h"
#include "pkcs11/Pkcs11Object.h"

#include "Terminal/Card/CardSession.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/ReadBehaviour.h"

#include <cstdint>
#include <optional>

namespace Dov::Ziruvorozo::Pkcs11 {

namespace {

using Terminal::CardSession;
using Terminal::SecureChannelType;

constexpr Terminal::ReadBehaviour CacheThenCard =
    Terminal::ReadBehaviour::ReadFromCache | Terminal::ReadBehaviour::ReadFromCard;

// A key operation whose key wants the PIN for each use.
bool NeedsContextLogin(const KeyOperation& operation)
{
    return operation.IsActive() && operation.GetKey() && operation.GetKey()->IsTrue(CKA_ALWAYS_AUTHENTICATE);
}

} // namespace

CK_RV Pkcs11Session::OnCardPin(Work work, const std::function<void(Terminal::Pin&)>& use,
                               std::optional<CardFailureResult::Failure>& answered)
{
    const CK_RV result = CardFailureResult::Answer(work, answered, [&]() {
        const CardSession session(*_card, SecureChannelType::ProfileKeys);
        use(*_card->Get<Terminal::Pin>(_login->keySet, CacheThenCard));
        return CKR_OK;
    });
    const bool refused = answered && CardFailureResult::IsPinRefusal(*answered);
    if (refused || result == CKR_OK)
        _pinFailed = refused;
    return result;
}

CK_RV Pkcs11Session::VerifyPin(const PinText& pin)
{
    std::optional<CardFailureResult::Failure> answered;
    return OnCardPin(Work::Login, [&pin](Terminal::Pin& cardPin) { cardPin.Verify(pin.Text()); }, answered);
}

CK_RV Pkcs11Session::LogIn(const CK_UTF8CHAR* pin, CK_ULONG pinLength, CK_USER_TYPE userType)
{
    const CK_RV token = CheckToken();
    if (token != CKR_OK)
        return token;
    const PinText text(pin, pinLength);
    if (userType == CKU_CONTEXT_SPECIFIC)
        return ContextSpecificLogIn(text);
    if (text.Empty())
        return CKR_ARGUMENTS_BAD;
    if (_login->IsLoggedIn())
        return CKR_USER_ALREADY_LOGGED_IN;

    // The old PIN goes before the card is asked about the new one.
    _login->pin.SetValue(std::string());
    const CK_RV verified = VerifyPin(text);
    if (verified != CKR_OK)
        return verified;
    _login->loginState = CKU_USER;
    _login->pin.SetValue(text.Text());
    return CKR_OK;
}

CK_RV Pkcs11Session::ContextSpecificLogIn(const PinText& pin)
{
    const bool forSign = NeedsContextLogin(_sign);
    const bool forDecrypt = NeedsContextLogin(_decrypt);
    if (!forSign && !forDecrypt)
        return CKR_OPERATION_NOT_INITIALIZED;
    if (!_login->IsLoggedIn())
        return CKR_USER_NOT_LOGGED_IN;
    // Failed until the card says otherwise: the operation's next call then
    // refuses to go on.
    if (forSign)
        _sign.contextLoginFailed = true;
    if (forDecrypt)
        _decrypt.contextLoginFailed = true;
    if (pin.Empty())
        return CKR_ARGUMENTS_BAD;

    const CK_RV verified = VerifyPin(pin);
    // No try left: the login ends with the PIN.
    if (verified == CKR_PIN_LOCKED)
        EndLogin();
    if (verified != CKR_OK)
        return verified;
    if (forSign) {
        _sign.contextLogin = true;
        _sign.contextLoginFailed = false;
    }
    if (forDecrypt) {
        _decrypt.contextLogin = true;
        _decrypt.contextLoginFailed = false;
    }
    return CKR_OK;
}

CK_RV Pkcs11Session::LogOut()
{
    if (!_login->IsLoggedIn())
        return CKR_USER_NOT_LOGGED_IN;
    EndLogin();
    return CKR_OK;
}

CK_RV Pkcs11Session::ChangePin(const CK_UTF8CHAR* oldPin, CK_ULONG oldLength, const CK_UTF8CHAR* newPin,
                               CK_ULONG newLength)
{
    if (!CallerBuffer::IsGiven(oldPin, oldLength) || !CallerBuffer::IsGiven(newPin, newLength))
        return CKR_ARGUMENTS_BAD;
    const CK_RV token = CheckToken();
    if (token != CKR_OK)
        return token;
    const PinText oldText(oldPin, oldLength);
    const PinText newText(newPin, newLength);

    // The cached PIN stays as it is until the card has changed the PIN. A
    // failed change leaves the card's PIN known only where nothing of the
    // change reached the card (the channel, the PIN object or the card
    // library's refusal of an empty PIN failed first), or where the card
    // refused it with a status word, the change sent once. Otherwise the card
    // may hold either PIN: its answer was lost (a failed exchange, an answer
    // whose MAC does not verify, a card gone), or a reset struck, after which
    // the card library sends the change again and the refusal may answer the
    // repeat of a change already made. The cached PIN is then not tried on
    // the card (each wrong try costs one of the few the card allows): the
    // login ends with it. A reset ends it wherever it is met, the safe side.
    bool handedOver = false;
    std::uint64_t resetsBefore = 0;
    const auto hand = [&](Terminal::Pin& cardPin) {
        // The card library refuses an empty PIN before it sends anything.
        handedOver = !oldText.Empty() && !newText.Empty();
        resetsBefore = _card->GetResetCount();
        cardPin.Change(oldText.Text(), newText.Text());
    };
    const auto inDoubt = [&](const std::optional<CardFailureResult::Failure>& failure) {
        if (failure == CardFailureResult::Failure::Reset)
            return true;
        if (!handedOver)
            return false;
        return !failure || !CardFailureResult::IsStatusWordRefusal(*failure) ||
               _card->GetResetCount() != resetsBefore;
    };
    const auto endInDoubt = [&](const std::optional<CardFailureResult::Failure>& failure) {
        if (!inDoubt(failure) || !_login->IsLoggedIn())
            return;
        // The card's refusal of a PIN stays noted with the login gone.
        const bool refused = _pinFailed;
        EndLogin();
        _pinFailed = refused;
    };
    std::optional<CardFailureResult::Failure> answered;
    CK_RV changed = CKR_OK;
    try {
        changed = OnCardPin(Work::PinChange, hand, answered);
    } catch (...) {
        // A failure the entry frame answers: its result stays the frame's.
        endInDoubt(std::nullopt);
        throw;
    }
    if (changed != CKR_OK) {
        endInDoubt(answered);
        return changed;
    }
    // A change is no login: the new PIN is kept only for a user logged in.
    if (_login->IsLoggedIn())
        _login->pin.SetValue(newText.Text());
    return CKR_OK;
}

} // namespace Dov::Ziruvorozo::Pkcs11
