// Signature verification in software: C_VerifyInit, C_Verify,
// C_VerifyUpdate and C_VerifyFinal.
#include "pkcs11/EntryChecks.h"
#include "pkcs11/EntryFrame.h"

using namespace Dov::Ziruvorozo::Pkcs11;

extern "C" {

// Starts a verification with the mechanism and key handle; it passes Init::NotChecked, while the
// three calls that drive the operation pass Init::Checked.
CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    return EntryFrame::Run("C_VerifyInit", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::NotChecked,
                                      [&](Pkcs11Session& session) { return session.VerifyInit(pMechanism, hKey); });
    });
}

CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
               CK_ULONG ulSignatureLen)
{
    // One-shot check of data against signature; like the other two, it runs through RunDriving
    // with Operation::Verify, and both lengths go to Verify as given.
    return EntryChecks::RunDriving("C_Verify", hSession, EntryChecks::Init::Checked,
                                   Pkcs11Session::Operation::Verify, [&](Pkcs11Session& session) {
                                       return session.Verify(pData, ulDataLen, pSignature, ulSignatureLen);
                                   });
}

CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    // Feeds one part of a multi-part verification.
    return EntryChecks::RunDriving("C_VerifyUpdate", hSession, EntryChecks::Init::Checked,
                                   Pkcs11Session::Operation::Verify, [&](Pkcs11Session& session) {
                                       return session.VerifyUpdate(pPart, ulPartLen);
                                   });
}

CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen)
{
    // Ends the multi-part verification with the signature, whose length is passed unchanged.
    return EntryChecks::RunDriving("C_VerifyFinal", hSession, EntryChecks::Init::Checked,
                                   Pkcs11Session::Operation::Verify, [&](Pkcs11Session& session) {
                                       return session.VerifyFinal(pSignature, ulSignatureLen);
                                   });
}

} // extern "C"
