// Random numbers: C_SeedRandom and C_GenerateRandom.
#include "pkcs11/EntryChecks.h"
#include "pkcs11/EntryFrame.h"

using namespace Dov::Ziruvorozo::Pkcs11;

extern "C" {

// The call runs inside EntryFrame::Run under its entry-point name. EntryChecks::OnSession resolves
// hSession with Init::Checked before the session's SeedRandom receives the seed.
CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen)
{
    return EntryFrame::Run("C_SeedRandom", [&]() {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked,
                                      [&](Pkcs11Session& session) { return session.SeedRandom(pSeed, ulSeedLen); });
    });
}

// The session is resolved the same way as for C_SeedRandom. The buffer and length go to the
// session's GenerateRandom as given.
CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData, CK_ULONG ulRandomLen)
{
    return EntryFrame::Run("C_GenerateRandom", [&]() {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked, [&](Pkcs11Session& session) {
            return session.GenerateRandom(pRandomData, ulRandomLen);
        });
    });
}

} // extern "C"
