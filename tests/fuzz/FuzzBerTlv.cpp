// Feeds arbitrary bytes to the BER-TLV reader, the card-file record parsers and
// the command functions that parse card answers (FCP, GET DATA, applet
// version and status). Any failure other than TerminalException, any read
// outside the data and any endless loop is a finding.

#include "Terminal/Apdu/BerTlvObject.h"
#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Apdu/SecurityDataObjectCommands.h"
#include "Terminal/Card/File.h"
#include "Terminal/Card/FileCardInfo.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/FilePicture.h"
#include "Terminal/Card/Version.h"
#include "Terminal/Foundation/TerminalException.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>

using namespace Dov::Ziruvorozo::Terminal;

namespace {

// A card whose answers are cut from the input: one length byte, that many data
// bytes, then the two status bytes. When the input runs out the card is gone.
class FuzzedCard : public ICommandHandler {
public:
    FuzzedCard(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

    std::uint8_t GetMaxDataLength() override { return 0xFF; }
    void BeginTransaction() override {}
    void EndTransaction() override {}
    bool IsPresent() override { return position < size; }
    void Reset() override {}

    ApduResponse Send(const ApduCommand&) override
    {
        if (position >= size)
            throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.");
        std::size_t length = data[position++];
        if (length > size - position)
            length = size - position;
        ApduResponse response;
        response.data.assign(data + position, data + position + length);
        position += length;
        response.sw = 0x9000;
        if (size - position >= 2) {
            response.sw = static_cast<std::uint16_t>(data[position] << 8 | data[position + 1]);
            position += 2;
        }
        return response;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

void Guard(const std::function<void()>& call)
{
    try {
        call();
    } catch (const TerminalException&) {
    }
}

void ReadPaths(const bytes& input)
{
    BerTlvObject tlv;
    tlv.data = input;
    for (const char* path : {"62/80", "62/82", "62/88", "62/A1/8C", "70/BF8101/A0/9A", "70/BFA201/7F49/86",
                             "01/0D", "04/05", "02", "03", "7F49/5F4C"}) {
        Guard([&] { tlv.BerTlvGetVector(path); });
    }
    Guard([&] { BerTlvObject::GetLengthFromBerTlv(input); });

    // The first byte splits the input into an encoded path and the data searched.
    if (!input.empty()) {
        const std::size_t pathLength = std::min<std::size_t>(input[0], input.size() - 1);
        const std::uint8_t* path = input.data() + 1;
        const std::uint8_t* searched = path + pathLength;
        const std::size_t searchedLength = input.size() - 1 - pathLength;
        Guard([&] {
            const int found = BerTlvObject::_BerTlvGet(path, pathLength, searched, searchedLength);
            if (found >= 0 && static_cast<std::size_t>(found) >= searchedLength)
                std::abort(); // a position outside the data
        });
    }
}

void ParseRecords(const bytes& input)
{
    FuzzedCard card(nullptr, 0);
    Guard([&] { FileIdentity(card, "CD00CD01", FileType::TransparentEF, 0, {}, 0).SetData(input); });
    Guard([&] { FileCardInfo(card, "CD00CD03", FileType::TransparentEF, 0, {}, 0).SetData(input); });
    Guard([&] { FilePicture(card, "CD00CD02", FileType::TransparentEF, 0, {}, 0).SetData(input); });
    Guard([&] { FileCertificate(card, "C000C001", FileType::TransparentEF, 0, {}, 0).SetData(input); });
}

void ParseAnswers(const std::uint8_t* data, std::size_t size)
{
    const std::function<void(ICommandHandler&)> calls[] = {
        [](ICommandHandler& h) { ReadFile(h, "CD00CD01", ReadType::Binary, true); },
        [](ICommandHandler& h) { ReadFile(h, "D003", ReadType::Odd, true); },
        [](ICommandHandler& h) { ReadFile(h, "D003", ReadType::Binary, false); },
        [](ICommandHandler& h) { ReadFileEnd(h, "C000C001", 32); },
        [](ICommandHandler& h) { GetAppletVersion(h); },
        [](ICommandHandler& h) { GetAppletStatus(h); },
        [](ICommandHandler& h) { GetPin(h, "01"); },
        [](ICommandHandler& h) { GetPrivateKey(h, "BF9001"); },
        [](ICommandHandler& h) { GetPublicKey(h, "BFA201"); },
        [](ICommandHandler& h) { GetDiffieHellman(h, "01"); },
        [](ICommandHandler& h) { GetSecurityEnvironment(h, "01"); },
    };
    for (const auto& call : calls) {
        FuzzedCard card(data, size);
        Guard([&] { call(card); });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const bytes input(data, data + size);
    ReadPaths(input);
    ParseRecords(input);
    ParseAnswers(data, size);
    return 0;
}
