// Signatures made by the card: C_SignInit, C_Sign, C_SignUpdate and C_SignFinal.
#include "pkcs11/EntryChecks.h"
#include "pkcs11/EntryFrame.h"

using namespace Dov::Ziruvorozo::Pkcs11;

extern "C" {

// Starts a signing operation with the mechanism and key handle; the lambda is declared to return
// EntryResult, so what OnSession gives back is taken as one.
CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    return EntryFrame::Run("C_SignInit", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::NotChecked,
                                      [&](Pkcs11Session& session) { return session.SignInit(pMechanism, hKey); });
    });
}

CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
             CK_ULONG_PTR pulSignatureLen)
{
    // Goes through RunDriving rather than EntryFrame::Run, naming Operation::Sign; all three
    // signing calls pass Init::NotChecked, whereas the verification calls pass Init::Checked.
    return EntryChecks::RunDriving("C_Sign", hSession, EntryChecks::Init::NotChecked,
                                   Pkcs11Session::Operation::Sign, [&](Pkcs11Session& session) {
                                       return session.Sign(pData, ulDataLen, pSignature, pulSignatureLen);
                                   });
}

CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    // One part of a multi-part signature; the part and its length go to SignUpdate unchanged.
    return EntryChecks::RunDriving("C_SignUpdate", hSession, EntryChecks::Init::NotChecked,
                                   Pkcs11Session::Operation::Sign, [&](Pkcs11Session& session) {
                                       return session.SignUpdate(pPart, ulPartLen);
                                   });
}

CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen)
{
    // Ends the multi-part signature; the buffer and the length pointer go to SignFinal as given.
    return EntryChecks::RunDriving("C_SignFinal", hSession, EntryChecks::Init::NotChecked,
                                   Pkcs11Session::Operation::Sign, [&](Pkcs11Session& session) {
                                       return session.SignFinal(pSignature, pulSignatureLen);
                                   });
}

} // extern "C"
