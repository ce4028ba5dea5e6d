/*
 * Serves one slot: slot and token information taken from the reader's card, the card's mechanisms,
 * and the opening and closing of sessions. RecognisedCard is the common gate that turns a missing
 * or unrecognised card into the matching PKCS #11 code. Sessions are kept in _slotSessions and all
 * share the slot's SlotLogin. That login is ended when the last session closes, when all are
 * closed, when the reader is deassigned and when the slot is destroyed. Session handles come from
 * one counter for the whole process.
 */
#include "pkcs11/Pkcs11Slot.h"

#include "pkcs11/CallerBuffer.h"
#include "pkcs11/Mechanisms.h"
#include "pkcs11/ModuleState.h"
#include "pkcs11/Pkcs11Session.h"
#include "pkcs11/SessionCertificates.h"
#include "pkcs11/SessionObjects.h"
#include "pkcs11/TokenLabels.h"

#include "Terminal/Card/AppletStatus.h"
#include "Terminal/Card/CardSession.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/ReadBehaviour.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace Dov::Ziruvorozo::Pkcs11 {

namespace {

using Terminal::AppletState;
using Terminal::CardSession;
using Terminal::ReadBehaviour;
using Terminal::SecureChannelType;

// A read may be answered from the card's cache and otherwise goes to the card.
constexpr ReadBehaviour CacheThenCard = ReadBehaviour::ReadFromCache | ReadBehaviour::ReadFromCard;

// A reader name longer than this is cut so that " (#n)" still fits the
// 64-character description.
constexpr std::size_t ReaderNameWidth = 59;

// One counter for the process, started from the clock so that handles of a
// reloaded module do not repeat those a host may still hold.
CK_SESSION_HANDLE NextSessionHandle()
{
    // Zero marks a counter not yet seeded. The first call seeds it with the current time and
    // returns one more: a time of 1000 gives 1001, then 1002, and so on.
    static CK_SESSION_HANDLE handle = 0;
    if (handle == 0)
        handle = static_cast<CK_SESSION_HANDLE>(std::time(nullptr));
    return ++handle;
}

} // namespace

// The slot's key set lives in the SlotLogin made here, which every session opened on this slot
// shares.
Pkcs11Slot::Pkcs11Slot(CK_SLOT_ID slotId, std::shared_ptr<Terminal::WinSCard::CardReader> reader,
                       const std::string& keySet)
    : _reader(std::move(reader)), _slotId(slotId), _login(std::make_shared<SlotLogin>(keySet))
{
}

// The sessions are dropped last first, and then the login is ended.
Pkcs11Slot::~Pkcs11Slot()
{
    while (!_slotSessions.empty())
        _slotSessions.pop_back();
    _login->End();
}

// Clearing the key set empties GetKeySet, so GetSlotInfo then describes this slot as a virtual
// slot.
void Pkcs11Slot::DeassignReader()
{
    _reader.reset();
    _login->keySet.clear();
    _login->End();
}

CK_RV Pkcs11Slot::GetSlotInfo(CK_SLOT_INFO_PTR info)
{
    info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
    info->hardwareVersion = {0, 0};
    info->firmwareVersion = {0, 0};
    CallerBuffer::Pad(info->manufacturerID, "Unknown");

    // GetIsCardPresent polls the reader, and an event of that poll may reset _reader. The local
    // copy keeps the reader alive for the rest of the call.
    const auto reader = _reader;
    std::string description;
    if (reader && !GetKeySet().empty()) {
        const std::string keySet = GetKeySet();
        if (reader->GetIsCardPresent())
            info->flags |= CKF_TOKEN_PRESENT;
        // The second character of the key set is used. For example, key set "01" on reader "Reader
        // A" gives "Reader A (#1)", and a 59-character name plus " (#1)" fills all 64 characters.
        description = reader->GetReaderName().substr(0, ReaderNameWidth) + " (#" + keySet.substr(1, 1) + ")";
    } else {
        description = "Virtual Slot " + std::to_string(_slotId);
    }
    CallerBuffer::Pad(info->slotDescription, description);
    return CKR_OK;
}

std::shared_ptr<Terminal::Card> Pkcs11Slot::RecognisedCard(CK_RV& result)
{
    const auto reader = _reader;
    // The checks run in order: a reader with a card present, then a card whose type was
    // recognised.
    if (!reader || !reader->GetIsCardPresent()) {
        result = CKR_TOKEN_NOT_PRESENT;
        return nullptr;
    }
    auto card = reader->GetCard();
    if (!card->GetHasTypeName()) {
        result = CKR_TOKEN_NOT_RECOGNIZED;
        return nullptr;
    }
    result = CKR_OK;
    return card;
}

CK_RV Pkcs11Slot::GetTokenInfo(CK_TOKEN_INFO_PTR info)
{
    CK_RV result = CKR_OK;
    const auto card = RecognisedCard(result);
    if (!card)
        return result;
    // Kept: the events of the polls below may detach the slot.
    const std::string keySet = GetKeySet();

    CallerBuffer::Pad(info->manufacturerID, "DOV");
    CallerBuffer::Pad(info->model, "Kestrona Card");
    const TokenLabel label = TokenLabel::For(card->GetFamily(), keySet);
    // Read once per card, in a transaction of its own.
    CallerBuffer::Pad(info->serialNumber, label.SerialNumber(card->SerialNumber()));
    CallerBuffer::Pad(info->label, label.label);
    info->flags = CKF_WRITE_PROTECTED | CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED;

    // The channel authenticates the card to the module and protects the two
    // reads below; the applet status always comes from the card, so the
    // channel is always opened. Channel and reads form one card session,
    // which no other program's command comes between, and the channel is
    // closed again on every way out.
    const CardSession session(*card, SecureChannelType::ProfileKeys);

    const AppletState applet = card->GetAppletState();
    // A locked applet reports a locked PIN and a personalised one a PIN still to be changed; any
    // other state counts as an initialised PIN.
    if (applet == AppletState::Locked)
        info->flags |= CKF_USER_PIN_LOCKED;
    else if (applet == AppletState::Personalised)
        info->flags |= CKF_USER_PIN_TO_BE_CHANGED;
    else
        info->flags |= CKF_USER_PIN_INITIALIZED;

    const auto pin = card->Get<Terminal::Pin>(keySet, CacheThenCard);
    // A remaining-tries count of exactly 1 is reported as the final try.
    if (pin->GetRemTries() == 1)
        info->flags |= CKF_USER_PIN_FINAL_TRY;

    info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulSessionCount = _slotSessions.size();
    info->ulRwSessionCount = static_cast<CK_ULONG>(
        std::count_if(_slotSessions.begin(), _slotSessions.end(), [](const auto& s) { return s->IsReadWrite(); }));
    // CKF_USER_PIN_COUNT_LOW is set when any open session of this slot has recorded a failed PIN.
    if (std::any_of(_slotSessions.begin(), _slotSessions.end(), [](const auto& s) { return s->GetPinFailed(); }))
        info->flags |= CKF_USER_PIN_COUNT_LOW;
    // A PIN length the card does not give is reported as 0.
    info->ulMaxPinLen = pin->GetMaxLength().value_or(0);
    info->ulMinPinLen = pin->GetMinLength().value_or(0);
    info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    // Generation 2 is reported as version 2.0 and every other generation as 1.0, for both hardware
    // and firmware.
    const CK_BYTE version = card->GetGeneration() == 2 ? 2 : 1;
    info->hardwareVersion = {version, 0};
    info->firmwareVersion = {version, 0};
    // utcTime is left all zero, and the flags set above do not include CKF_CLOCK_ON_TOKEN.
    std::memset(info->utcTime, 0, sizeof(info->utcTime));
    return CKR_OK;
}

// A missing card is reported before a null count, and a null count before an unrecognised card.
// The list itself may be null; it goes to CallerBuffer::WriteList as given.
CK_RV Pkcs11Slot::GetMechanismList(CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count)
{
    const auto reader = _reader;
    if (!reader || !reader->GetIsCardPresent())
        return CKR_TOKEN_NOT_PRESENT;
    if (count == nullptr)
        return CKR_ARGUMENTS_BAD;
    const auto card = reader->GetCard();
    if (!card->GetHasTypeName())
        return CKR_TOKEN_NOT_RECOGNIZED;
    return CallerBuffer::WriteList(Mechanisms::For(card->GetGeneration()), list, count);
}

CK_RV Pkcs11Slot::GetMechanismInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info)
{
    CK_RV result = CKR_OK;
    if (!RecognisedCard(result))
        return result;
    // The mechanism is looked up in Mechanisms::Info without regard to the card's generation,
    // unlike in GetMechanismList.
    return Mechanisms::Info(type, *info) ? CKR_OK : CKR_MECHANISM_INVALID;
}

CK_RV Pkcs11Slot::OpenSession(CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR handle,
                              std::shared_ptr<Pkcs11Session>& session)
{
    auto& module = ModuleState::Instance();
    module.log->Append(Terminal::LogLevel::Debug, "C_OpenSession OpenSession");
    if (handle == nullptr)
        return CKR_ARGUMENTS_BAD;
    // CKF_SERIAL_SESSION is required, and any bit other than it and CKF_RW_SESSION is refused. So
    // flags 0 give CKR_SESSION_PARALLEL_NOT_SUPPORTED, while serial plus RW is accepted.
    if ((flags & CKF_SERIAL_SESSION) == 0)
        return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if ((flags & ~(CKF_SERIAL_SESSION | CKF_RW_SESSION)) != 0)
        return CKR_ARGUMENTS_BAD;
    CK_RV result = CKR_OK;
    const auto card = RecognisedCard(result);
    if (!card)
        return result;
    const std::string keySet = GetKeySet();

    // Objects the card's cache holds need neither the channel nor the card.
    CardSession cardSession(*card);
    // The session's objects are built from the certificates that SessionCertificates::Select
    // chooses for this slot's key set.
    auto objects = SessionObjects::Make(cardSession, SessionCertificates::Select(cardSession, keySet));
    const CK_SESSION_HANDLE newHandle = NextSessionHandle();
    // Each session receives the card, its objects and the slot's shared login; the slot also keeps
    // it in _slotSessions.
    session = std::make_shared<Pkcs11Session>(_slotId, newHandle, flags, card, std::move(objects), _login);
    _slotSessions.push_back(session);
    *handle = newHandle;
    module.log->Append(Terminal::LogLevel::Debug,
                       "Session " + std::to_string(newHandle) + " opened on slot " + std::to_string(_slotId) + ".");
    return CKR_OK;
}

CK_RV Pkcs11Slot::CloseSession(CK_SESSION_HANDLE handle)
{
    const auto found = std::find_if(_slotSessions.begin(), _slotSessions.end(),
                                    [handle](const auto& session) { return session->GetHandle() == handle; });
    if (found == _slotSessions.end())
        return CKR_SESSION_HANDLE_INVALID;
    _slotSessions.erase(found);
    // The login outlives a closed session while others stay open; it ends only with the last one.
    if (_slotSessions.empty())
        _login->End();
    return CKR_OK;
}

CK_RV Pkcs11Slot::CloseAllSessions()
{
    // The login is ended even when no session was open.
    _slotSessions.clear();
    _login->End();
    return CKR_OK;
}

} // namespace Dov::Ziruvorozo::Pkcs11
