// Reads a card through the PC/SC daemon and has it sign: the road every host
// takes, shown on the virtual card in the first virtual reader.
#include "Terminal/Card/Card.h"
#include "Terminal/Card/Certificate.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Crypto/Hash.h"
#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/Profiles/CardProfiles.h"
#include "Terminal/WinSCard/CardContext.h"
#include "Terminal/WinSCard/CardReader.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

using namespace Dov::Ziruvorozo::Terminal;

namespace {

bool VerifiesWith(const Certificate& certificate, const bytes& digestInfo, const bytes& signature)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new(certificate.GetRsaKey().get(), nullptr), EVP_PKEY_CTX_free);
    return context && EVP_PKEY_verify_init(context.get()) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
           EVP_PKEY_verify(context.get(), signature.data(), signature.size(), digestInfo.data(),
                           digestInfo.size()) == 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string readerName = argc > 1 ? argv[1] : "Virtual PCD 00 00";
    const std::string pinValue = argc > 2 ? argv[2] : "234567";
    try {
        // Before the first card: every ATR of the registry then gives its profile.
        RegisterCardProfiles();
        WinSCard::CardContext context(false, false);
        for (const auto& name : context.GetReaderNames())
            std::cout << "Reader: " << name << "\n";

        // pcscd polls its readers: a card that was just put in shows within
        // moments, or a while on a busy machine.
        const auto reader = context.GetReader(readerName);
        for (int i = 0; reader && !reader->GetIsCardPresent() && i < 600; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!reader || !reader->GetIsCardPresent()) {
            std::cout << "No card in \"" << readerName << "\".\n";
            return 1;
        }
        const auto card = reader->GetCard();
        std::cout << "Card ATR " << card->GetATR() << ", UID " << card->GetCardUuid() << ", profile \""
                  << card->GetDisplayName() << "\"\n";

        card->BeginTransaction();
        const auto identity = card->Get<FileIdentity>("");
        std::cout << "Holder: " << identity->GetFirstName() << " " << identity->GetLastName() << ", born "
                  << identity->GetBirthDate() << "\n";

        const auto certificateFile = card->Get<FileCertificate>("C000C001");
        const Certificate certificate(certificateFile->GetCertificateData());
        std::cout << "Identification certificate: " << certificate.GetSubjectName() << "\n";

        // The identification key signs a SHA-256 DigestInfo once its PIN is verified.
        card->Get<Pin>("02")->Verify(pinValue);
        SHA256 digest;
        const std::string message = "Kestrona demo";
        digest.AppendData(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
        bytes digestInfo = digest.GetASN1Identifier();
        const bytes hash = digest.GetHash();
        digestInfo.insert(digestInfo.end(), hash.begin(), hash.end());
        const bytes signature = card->Get<PrivateKey>("01")->Authenticate(digestInfo);
        card->EndTransaction();

        std::cout << "Card signed " << signature.size() << " bytes; the certificate's key "
                  << (VerifiesWith(certificate, digestInfo, signature) ? "verifies" : "REJECTS") << " it.\n";
        return 0;
    } catch (const std::exception& e) {
        std::cout << "Card demo failed: " << e.what() << "\n";
        return 1;
    }
}
