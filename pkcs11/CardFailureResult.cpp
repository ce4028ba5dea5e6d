/*
 * Turns an exception from the card layer into the PKCS #11 result a host receives, through a fixed
 * table with a row per failure kind and a column per kind of work. Classify sorts the exception by
 * its error code and by the status word behind it, through CardRefusal. Of and PassesOn then read
 * the cell for the work, where the ToFrame marker defers to the frame column. The header's Answer
 * uses both to decide whether a failure is answered or thrown again.
 */
#include "pkcs11/CardFailureResult.h"

#include "pkcs11/CardRefusal.h"

#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Pkcs11 {

namespace {

using Failure = CardFailureResult::Failure;
using Terminal::ErrorCode;
using Terminal::TerminalException;

// Left for the entry frame to answer.
constexpr CK_RV ToFrame = ~CK_RV{0};

// The results for one failure kind; ToFrame in a work column leaves that failure to the entry
// frame.
struct Row {
    Failure failure;
    CK_RV frame;
    CK_RV keyUse;
    CK_RV login;
    CK_RV pinChange;
};

// The results hosts have always had; the columns differ where each kind of
// work has given its own answer.
constexpr Row Table[] = {
    //                      frame                key use                 login              PIN change
    {Failure::Removed,      CKR_FUNCTION_FAILED, CKR_DEVICE_REMOVED,     CKR_GENERAL_ERROR, CKR_GENERAL_ERROR},
    {Failure::Reset,        CKR_FUNCTION_FAILED, ToFrame,                ToFrame,           CKR_GENERAL_ERROR},
    {Failure::WrongPin,     CKR_FUNCTION_FAILED, CKR_USER_NOT_LOGGED_IN, CKR_PIN_INCORRECT, CKR_PIN_INCORRECT},
    {Failure::LastWrongPin, CKR_FUNCTION_FAILED, CKR_USER_NOT_LOGGED_IN, CKR_PIN_LOCKED,    CKR_PIN_INCORRECT},
    {Failure::PinBlocked,   CKR_FUNCTION_FAILED, CKR_USER_NOT_LOGGED_IN, CKR_PIN_LOCKED,    CKR_PIN_LOCKED},
    {Failure::Refused,      CKR_FUNCTION_FAILED, CKR_DEVICE_ERROR,       CKR_GENERAL_ERROR, CKR_GENERAL_ERROR},
    {Failure::CardLibrary,  CKR_FUNCTION_FAILED, CKR_FUNCTION_FAILED,    CKR_GENERAL_ERROR, CKR_GENERAL_ERROR},
    {Failure::Standard,     CKR_GENERAL_ERROR,   ToFrame,                CKR_DEVICE_ERROR,  ToFrame},
    {Failure::Unknown,      CKR_GENERAL_ERROR,   ToFrame,                ToFrame,           ToFrame},
};

// Linear search; a failure missing from the table falls back to the last row, Unknown.
const Row& RowOf(Failure failure)
{
    for (const Row& row : Table)
        if (row.failure == failure)
            return row;
    return Table[sizeof(Table) / sizeof(Table[0]) - 1];
}

// Returns the raw cell, ToFrame included; Work::Frame reads the frame column.
CK_RV Cell(Failure failure, CardFailureResult::Work work)
{
    const Row& row = RowOf(failure);
    switch (work) {
    case CardFailureResult::Work::KeyUse:
        return row.keyUse;
    case CardFailureResult::Work::Login:
        return row.login;
    case CardFailureResult::Work::PinChange:
        return row.pinChange;
    case CardFailureResult::Work::Frame:
        break;
    }
    return row.frame;
}

// Walks the whole chain of causes, so a removal wrapped inside another exception still counts.
bool IsRemoved(const TerminalException& e)
{
    for (const TerminalException* at = &e; at != nullptr; at = at->Cause().get())
        if (at->code == ErrorCode::CardRemoved)
            return true;
    return false;
}

} // namespace

Failure CardFailureResult::Classify(const std::exception& e)
{
    const auto* failure = dynamic_cast<const TerminalException*>(&e);
    // Any exception that is not the card library's is Standard; Classify never yields Unknown.
    if (failure == nullptr)
        return Failure::Standard;
    // Reset is tested before removal, so a reset whose causes hold a removal stays a reset.
    if (failure->code == ErrorCode::ConnectionReset)
        return Failure::Reset;
    if (IsRemoved(*failure))
        return Failure::Removed;
    const CardRefusal refusal(*failure);
    switch (refusal.GetKind()) {
    case CardRefusal::Kind::WrongPin:
        // A 63C0 answer, or a -6 whose details read 00 or cannot be read, is the last wrong try,
        // which login answers with CKR_PIN_LOCKED.
        return refusal.TriesLeft() == 0 ? Failure::LastWrongPin : Failure::WrongPin;
    case CardRefusal::Kind::PinBlocked:
        return Failure::PinBlocked;
    case CardRefusal::Kind::Other:
        break;
    }
    // A nonzero status word means the card itself refused; without one, the library failed on its
    // own side.
    return refusal.GetStatusWord() != 0 ? Failure::Refused : Failure::CardLibrary;
}

CK_RV CardFailureResult::Of(Failure failure, Work work)
{
    const CK_RV result = Cell(failure, work);
    // For example, Reset during KeyUse reads ToFrame, so the frame column gives
    // CKR_FUNCTION_FAILED.
    return result == ToFrame ? Cell(failure, Work::Frame) : result;
}

bool CardFailureResult::PassesOn(Failure failure, Work work)
{
    // Reset passes on from key use and login but not from a PIN change, which the table answers
    // with CKR_GENERAL_ERROR. Work::Frame never passes on, since no frame cell is ToFrame.
    return Cell(failure, work) == ToFrame;
}

bool CardFailureResult::IsPinRefusal(Failure failure)
{
    return failure == Failure::WrongPin || failure == Failure::LastWrongPin || failure == Failure::PinBlocked;
}

bool CardFailureResult::IsStatusWordRefusal(Failure failure)
{
    // -6 comes only from a 63Cx answer, so a wrong PIN is one too.
    return IsPinRefusal(failure) || failure == Failure::Refused;
}

} // namespace Dov::Ziruvorozo::Pkcs11
