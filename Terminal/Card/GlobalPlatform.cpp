/*
 * Builds and sends the GlobalPlatform INSTALL and LOAD commands that put an applet package on a
 * card. Every command goes through RequireSuccess, which stops the sequence at the first refused
 * status word; the fields of INSTALL commands are length-prefixed by AppendField.
 */
#include "Terminal/Card/GlobalPlatform.h"

#include "Terminal/Apdu/BerTlvObject.h"
#include "Terminal/Apdu/StatusWords.h"
#include "Terminal/Card/CapFile.h"
#include "Terminal/Foundation/TerminalException.h"

#include <algorithm>

namespace Dov::Ziruvorozo::Terminal {

namespace {

const bytes IssuerSecurityDomainAid{0xA0, 0x00, 0x00, 0x01, 0x51, 0x00, 0x00, 0x00};
constexpr std::uint8_t LoadFileDataBlockTag = 0xC4;
// P1 of a LOAD command: 80 marks the last block, 00 one with more to follow.
constexpr std::uint8_t LastBlock = 0x80;
constexpr std::uint8_t MoreBlocks = 0x00;

// The answer's status word; a card handler's refusal arrives as an exception
// that already carries it.
void RequireSuccess(ICommandHandler& handler, const ApduCommand& command)
{
    // Only the status word is looked at; any response data is dropped.
    const std::uint16_t sw = handler.Send(command).sw;
    if (!StatusWords::IsSuccess(sw))
        throw StatusWordException(sw);
}

void AppendField(bytes& data, const bytes& field)
{
    // The length must fit the single length byte that precedes each field.
    if (field.size() > 0xFF)
        throw TerminalException(ErrorCode::InvalidArgument, "Install field too long.");
    data.push_back(static_cast<std::uint8_t>(field.size()));
    data.insert(data.end(), field.begin(), field.end());
}

} // namespace

void LoadApplet(ICommandHandler& handler, const std::string& capPath, const std::string& packageAid)
{
    LoadApplet(handler, LoadCap(capPath), packageAid);
}

void LoadApplet(ICommandHandler& handler, const bytes& image, const std::string& packageAid)
{
    const bytes aid = ToByteVector(packageAid, Encoding::Hex);
    if (aid.empty())
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid aid size.");
    // The image length is later cast to unsigned short for the C4 length, so a larger image would
    // be cut there.
    if (image.size() > 0xFFFF)
        throw TerminalException(ErrorCode::InternalError, "CAP file is too large.");
    // Taken from the handler at hand: an open channel leaves less room per command.
    const std::size_t blockSize = handler.GetMaxDataLength();
    // With a block size of 0 the LOAD loop below would never advance its offset.
    if (blockSize == 0)
        throw TerminalException(ErrorCode::InvalidState, "The card takes no command data.");

    // INSTALL [for load]: no load-file data-block hash, load parameters or token.
    bytes install;
    AppendField(install, aid);
    AppendField(install, IssuerSecurityDomainAid);
    // Each 00 is the length byte of one of the three absent fields.
    install.insert(install.end(), {0x00, 0x00, 0x00});
    RequireSuccess(handler, MakeApdu(0x80, 0xE6, 0x02, 0x00, install, 0x00));

    bytes block{LoadFileDataBlockTag};
    const bytes length = BerTlvObject::GetLengthAsBerTlv(static_cast<unsigned short>(image.size()));
    block.insert(block.end(), length.begin(), length.end());
    block.insert(block.end(), image.begin(), image.end());

    std::size_t offset = 0;
    // Example: a 500-byte block with a block size of 231 goes out as 231, 231 and 38 bytes with P2
    // 0, 1 and 2, and only the third has P1 80.
    for (unsigned number = 0; offset < block.size(); ++number) {
        const std::size_t size = std::min(block.size() - offset, blockSize);
        const bool last = offset + size == block.size();
        const auto first = block.begin() + static_cast<std::ptrdiff_t>(offset);
        RequireSuccess(handler, MakeApdu(0x80, 0xE8, last ? LastBlock : MoreBlocks, static_cast<std::uint8_t>(number),
                                         bytes(first, first + static_cast<std::ptrdiff_t>(size)), 0x00));
        offset += size;
    }
}

void Install(ICommandHandler& handler, InstallParameter parameter, const bytes& packageAid, const bytes& appletAid,
             const bytes& instanceAid, const bytes& privileges, const bytes& installParameters,
             const std::optional<bytes>& installToken)
{
    bytes data;
    for (const bytes* field : {&packageAid, &appletAid, &instanceAid, &privileges, &installParameters})
        AppendField(data, *field);
    AppendField(data, installToken.value_or(bytes{}));
    // P1 is the raw enumerator value, for example 0C for InstallAndMakeSelectable.
    RequireSuccess(handler, MakeApdu(0x80, 0xE6, static_cast<std::uint8_t>(parameter), 0x00, data, 0x00));
}

} // namespace Dov::Ziruvorozo::Terminal
