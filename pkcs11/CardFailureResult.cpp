#include "pkcs11/CardFailureResult.h"

#include "pkcs11/CardRefusal.h"

namespace Dov::Ziruvorozo::Pkcs11 {

using Terminal::ErrorCode;
using Terminal::TerminalException;

bool CardFailureResult::IsRemoved(const TerminalException& e)
{
    for (const TerminalException* at = &e; at != nullptr; at = at->Cause().get())
        if (at->code == ErrorCode::CardRemoved)
            return true;
    return false;
}

CK_RV CardFailureResult::Of(const TerminalException& e, Pin pin)
{
    if (IsRemoved(e))
        return CKR_DEVICE_REMOVED;
    const CardRefusal refusal(e);
    if (refusal.IsPinRefused()) {
        if (pin == Pin::Cached)
            return CKR_USER_NOT_LOGGED_IN;
        return refusal.TriesLeft() == 0 ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT;
    }
    if (refusal.GetStatusWord() != 0)
        return CKR_DEVICE_ERROR;
    return CKR_FUNCTION_FAILED;
}

} // namespace Dov::Ziruvorozo::Pkcs11
