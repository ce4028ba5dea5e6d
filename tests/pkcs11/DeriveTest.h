#pragma once

// The fixture of the ECDH derivation tests: a second-generation card, its
// identification token logged in, and a host's P-384 key to agree with the
// card's key (object 6).

#include "tests/pkcs11/HostCrypto.h"
#include "tests/pkcs11/ModuleTest.h"

namespace Pkcs11Test {

class DeriveTest : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        FakePcsc::AddReader(ReaderA);
        InsertGen2(ReaderA);
        Initialize();
        // Slot 2 of a second-generation card: 6 is the P-384 key that agrees.
        session = Open(2, CKF_SERIAL_SESSION | CKF_RW_SESSION);
        ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
        peer = NewEcKey("P-384");
        peerPoint = EcPoint(peer);
        secret = EcdhSecret(peer, CertificateKey(Attribute(session, 4, CKA_VALUE)));
        ASSERT_EQ(secret.size(), 48u);
    }

    CK_RV Derive(CK_ULONG kdf, std::vector<CK_ATTRIBUTE> entries, CK_OBJECT_HANDLE& derived,
                 CK_OBJECT_HANDLE base = 6, CK_ULONG sharedDataLength = 0)
    {
        CK_BYTE shared[4] = {};
        CK_ECDH1_DERIVE_PARAMS parameters{kdf, sharedDataLength, sharedDataLength ? shared : nullptr, peerPoint.size(),
                                          peerPoint.data()};
        CK_MECHANISM mechanism{CKM_ECDH1_DERIVE, &parameters, sizeof(parameters)};
        return f->C_DeriveKey(session, &mechanism, base, entries.empty() ? nullptr : entries.data(), entries.size(),
                              &derived);
    }

    // The template of a generic secret session key, with `more` entries.
    std::vector<CK_ATTRIBUTE> SecretTemplate(std::vector<CK_ATTRIBUTE> more = {})
    {
        std::vector<CK_ATTRIBUTE> entries = {{CKA_CLASS, &secretClass, sizeof(secretClass)},
                                             {CKA_KEY_TYPE, &generic, sizeof(generic)},
                                             {CKA_TOKEN, &no, sizeof(no)}};
        entries.insert(entries.end(), more.begin(), more.end());
        return entries;
    }

    // A VERIFY among the commands sent after the first `since`.
    static bool SentVerify(std::size_t since)
    {
        const auto sent = FakePcsc::Sent();
        for (std::size_t i = since; i < sent.size(); ++i)
            if (sent[i].size() > 1 && sent[i][1] == 0x20)
                return true;
        return false;
    }

    CK_SESSION_HANDLE session = 0;
    KeyHandle peer;
    Bytes peerPoint;
    Bytes secret;
    CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    CK_KEY_TYPE generic = CKK_GENERIC_SECRET;
    CK_BBOOL no = CK_FALSE;
    CK_BBOOL yes = CK_TRUE;
};

} // namespace Pkcs11Test
