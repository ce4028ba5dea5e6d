#pragma once

#include "pkcs11/Cryptoki30.h"
#include "pkcs11/SlotLogin.h"

#include "Terminal/WinSCard/CardReader.h"

#include <memory>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Pkcs11 {

class Pkcs11Session;

// One key set ("01" or "02") of one reader: the token of the card in the
// reader as that key set shows it, the login all sessions of the slot share,
// and the slot's sessions in opening order.
class Pkcs11Slot {
public:
    Pkcs11Slot(CK_SLOT_ID slotId, std::shared_ptr<Terminal::WinSCard::CardReader> reader,
               const std::string& keySet);
    ~Pkcs11Slot();

    Pkcs11Slot(const Pkcs11Slot&) = delete;
    Pkcs11Slot& operator=(const Pkcs11Slot&) = delete;

    CK_SLOT_ID GetSlotId() const { return _slotId; }
    // Empty after DeassignReader.
    const std::shared_ptr<Terminal::WinSCard::CardReader>& GetReader() const { return _reader; }
    const std::string& GetKeySet() const { return _login->keySet; }
    const SlotLogin& GetLogin() const { return *_login; }
    const std::vector<std::shared_ptr<Pkcs11Session>>& GetSessions() const { return _slotSessions; }

    // Detaches the slot from its reader that is going away; ends the login.
    void DeassignReader();

    // Asking a reader about its card polls it: the card events that raises
    // run the module's handlers inside these calls.
    CK_RV GetSlotInfo(CK_SLOT_INFO_PTR info);
    CK_RV GetTokenInfo(CK_TOKEN_INFO_PTR info);
    CK_RV GetMechanismList(CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count);
    CK_RV GetMechanismInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info);

    // Reads the certificates of the slot's key set inside a card transaction
    // and makes the session; the caller enters it in the handle table.
    CK_RV OpenSession(CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify, CK_SESSION_HANDLE_PTR handle,
                      std::shared_ptr<Pkcs11Session>& session);
    // Closing the slot's last session ends its login.
    CK_RV CloseSession(CK_SESSION_HANDLE handle);
    CK_RV CloseAllSessions();

private:
    // The reader's card when one is present and recognised; otherwise sets
    // `result` to CKR_TOKEN_NOT_PRESENT or CKR_TOKEN_NOT_RECOGNIZED.
    std::shared_ptr<Terminal::Card> RecognisedCard(CK_RV& result);

    std::shared_ptr<Terminal::WinSCard::CardReader> _reader;
    const CK_SLOT_ID _slotId;
    const std::shared_ptr<SlotLogin> _login;
    std::vector<std::shared_ptr<Pkcs11Session>> _slotSessions;
};

} // namespace Dov::Ziruvorozo::Pkcs11
