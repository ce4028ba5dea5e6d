// Reads a card through the PC/SC daemon and has it sign: the road every host
// takes, shown on the virtual card in the first virtual reader.
#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Apdu/SecurityDataObjectCommands.h"
#include "Terminal/Card/Card.h"
#include "Terminal/Card/Certificate.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Crypto/Hash.h"
#include "Terminal/Foundation/TerminalException.h"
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

template <typename Record>
std::shared_ptr<Record> ReadRecord(ICommandHandler& card, const std::string& path)
{
    const auto file = ReadFile(card, path, ReadType::Binary, true);
    auto record = std::make_shared<Record>(card, file->GetName(), FileType::TransparentEF,
                                           file->GetShortFileIdentifier(), file->GetSecurityAttributes(),
                                           file->GetSize());
    record->SetData(file->GetData());
    return record;
}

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
        WinSCard::CardContext context(false, false);
        for (const auto& name : context.GetReaderNames())
            std::cout << "Reader: " << name << "\n";

        // pcscd polls its readers: a card that was just put in shows within moments.
        const auto reader = context.GetReader(readerName);
        for (int i = 0; reader && !reader->GetIsCardPresent() && i < 50; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!reader || !reader->GetIsCardPresent()) {
            std::cout << "No card in \"" << readerName << "\".\n";
            return 1;
        }
        const auto card = reader->GetCard();
        std::cout << "Card ATR " << card->GetATR() << ", UID " << card->GetCardUuid() << "\n";

        card->BeginTransaction();
        const auto identity = ReadRecord<FileIdentity>(*card, "CD00CD01");
        std::cout << "Holder: " << identity->GetFirstName() << " " << identity->GetLastName() << ", born "
                  << identity->GetBirthDate() << "\n";

        const auto certificateFile = ReadRecord<FileCertificate>(*card, "C000C001");
        const Certificate certificate(certificateFile->GetCertificateData());
        std::cout << "Identification certificate: " << certificate.GetSubjectName() << "\n";

        // The identification key signs a SHA-256 DigestInfo once its PIN is verified.
        GetPin(*card, "02")->Verify(pinValue);
        SHA256 digest;
        const std::string message = "Kestrona demo";
        digest.AppendData(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
        bytes digestInfo = digest.GetASN1Identifier();
        const bytes hash = digest.GetHash();
        digestInfo.insert(digestInfo.end(), hash.begin(), hash.end());
        const bytes signature = GetPrivateKey(*card, "BF9001")->Authenticate(digestInfo);
        card->EndTransaction();

        std::cout << "Card signed " << signature.size() << " bytes; the certificate's key "
                  << (VerifiesWith(certificate, digestInfo, signature) ? "verifies" : "REJECTS") << " it.\n";
        return 0;
    } catch (const std::exception& e) {
        std::cout << "Card demo failed: " << e.what() << "\n";
        return 1;
    }
}
