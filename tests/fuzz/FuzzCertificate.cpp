// Feeds arbitrary bytes to the certificate-file record and to Certificate, as
// a card's certificate file reaches them. Any failure other than
// TerminalException and any read outside the data is a finding.

#include "tests/fuzz/InspectCertificate.h"

#include "Terminal/Apdu/ICommandHandler.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Foundation/TerminalException.h"

#include <cstddef>
#include <cstdint>

using namespace Dov::Ziruvorozo::Terminal;

namespace {

class NoCard : public ICommandHandler {
public:
    std::uint8_t GetMaxDataLength() override { return 0xFF; }
    void BeginTransaction() override {}
    void EndTransaction() override {}
    bool IsPresent() override { return false; }
    void Reset() override {}
    ApduResponse Send(const ApduCommand&) override
    {
        throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.");
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const bytes content(data, data + size);
    NoCard card;
    try {
        FileCertificate file(card, "C000C001", FileType::TransparentEF, 0, {}, 0);
        file.SetData(content);
        if (!file.GetCertificateData().empty())
            Fuzz::InspectCertificate(file.GetCertificateData());
    } catch (const TerminalException&) {
    }
    try {
        Fuzz::InspectCertificate(content);
    } catch (const TerminalException&) {
    }
    return 0;
}
