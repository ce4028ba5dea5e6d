/*
 * Runs file-system and applet commands over an ICommandHandler: selecting by path, checking
 * whether a file exists, creating, deleting, writing and reading transparent files, and reading or
 * setting applet status, version and the card UID. Most path operations take a CardLock, select
 * the master file with SelectRootFile, and then select relative to it, so a path always resolves
 * from the root. The helpers in the anonymous namespace turn refused status words into
 * StatusWordException. They also split content into UPDATE BINARY pieces no larger than the
 * handler's maximum data length, and read the file size and odd-instruction answers. Offsets past
 * the 15-bit limit are refused before anything is sent.
 */
#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Apdu/BerTlvObject.h"
#include "Terminal/Apdu/StatusWords.h"
#include "Terminal/Card/CardBase.h"
#include "Terminal/Card/CardLock.h"
#include "Terminal/Card/File.h"
#include "Terminal/Card/Version.h"
#include "Terminal/Foundation/TerminalException.h"

#include <algorithm>
#include <utility>

namespace Dov::Ziruvorozo::Terminal {

namespace {

using namespace StatusWords;

// Marked noreturn so a caller can end a branch with it and needs no value after it.
[[noreturn]] void ThrowStatus(std::uint16_t sw)
{
    throw StatusWordException(sw);
}

// A handler other than the card object returns refusals as answers; a SELECT
// that failed must stop the function before it acts on whatever is selected.
void RequireSelected(const ApduResponse& response)
{
    // Any status word other than Success stops the caller, including warnings that a handler may
    // pass through as answers.
    if (response.sw != Success)
        ThrowStatus(response.sw);
}

void CheckOffset(std::uint32_t offset)
{
    // Offsets 0 to 0x7FFF pass. 0x8000 is the first refused, because it would set the top bit of
    // P1.
    if (offset > MaxBinaryOffset)
        throw TerminalException(ErrorCode::InvalidArgument, "File offset out of range.",
                                "Offset " + std::to_string(offset) + " is beyond the 15 bits of READ/UPDATE BINARY.");
}

ApduResponse SelectByPath(ICommandHandler& handler, const bytes& path, std::uint8_t p2)
{
    // P1 09 selects by path from the current DF, which is why each caller selects the master file
    // first. P2 chooses the answer: callers pass 04 to get the FCP and 0C to get none.
    return handler.Send(MakeApdu(0x00, 0xA4, 0x09, p2, path));
}

// Expected size from the FCP's 80 (big-endian, 0 when absent).
std::uint32_t FcpSize(const BerTlvObject& fcp)
{
    // The path "62/80" reads object 80 inside template 62. {01 2C} gives 300 and {40} gives 64;
    // only the first two bytes of a longer value are used.
    const bytes value = fcp.BerTlvGetVector("62/80");
    if (value.empty())
        return 0;
    if (value.size() == 1)
        return value[0];
    return static_cast<std::uint32_t>(value[0]) << 8 | value[1];
}

// The content of an odd-instruction answer: data object 53 around the bytes.
bytes UnwrapOddAnswer(const bytes& answer)
{
    // An answer that does not start with 53 is returned unchanged, so bare content is accepted as
    // well.
    if (answer.empty() || answer[0] != 0x53)
        return answer;
    const bytes field(answer.begin() + 1, answer.end());
    const std::uint16_t length = BerTlvObject::GetLengthFromBerTlv(field);
    // The header is the tag byte plus the length field. A short form (first byte below 0x80) takes
    // one byte; a long form takes one byte plus its low nibble. For 53 82 01 00 the header is 1 +
    // 3 = 4 and the length is 256.
    const std::size_t header = 1 + (field[0] < 0x80 ? 1 : static_cast<std::size_t>(field[0] & 0x0F) + 1);
    // A declared length that runs past the answer raises an exception instead of copying past its
    // end.
    if (answer.size() < header + length)
        throw TerminalException(ErrorCode::InvalidResponse, "Response data is too small",
                                "Data object 53 is cut short.");
    return bytes(answer.begin() + static_cast<std::ptrdiff_t>(header),
                 answer.begin() + static_cast<std::ptrdiff_t>(header + length));
}

// Refused before anything is written, so no file is left half updated.
void CheckWritable(ICommandHandler& handler, const bytes& content)
{
    const std::size_t firstMax = handler.GetMaxDataLength();
    // Pieces start at multiples of the maximum length, so only the last piece's start needs
    // checking. With a maximum of 255, 32768 bytes end at a start of 128×255 = 32640 and pass.
    // 33000 bytes need a start of 129×255 = 32895 and are refused. A zero maximum is left to
    // WriteBinaryPiece, which raises for it.
    if (!content.empty() && firstMax != 0 && (content.size() - 1) / firstMax * firstMax > MaxBinaryOffset)
        throw TerminalException(ErrorCode::InvalidArgument, "File offset out of range.",
            "Content of " + std::to_string(content.size()) + " bytes needs offsets beyond the 15 bits of UPDATE BINARY.");
}

// One UPDATE BINARY of the content from `offset` into the current EF, as much
// as one command carries; returns the bytes written.
std::size_t WriteBinaryPiece(ICommandHandler& handler, const bytes& content, std::size_t offset)
{
    const std::size_t max = handler.GetMaxDataLength();
    if (max == 0)
        throw TerminalException(ErrorCode::InvalidState, "Command channel carries no data.");
    // The caller must keep offset below content.size(); the last piece carries only what remains.
    const std::size_t chunk = std::min(max, content.size() - offset);
    CheckOffset(static_cast<std::uint32_t>(offset));
    const auto begin = content.begin() + static_cast<std::ptrdiff_t>(offset);
    // The offset is split into P1 (high byte) and P2 (low byte); 0x0118 gives P1 01 and P2 18.
    const ApduResponse response = handler.Send(MakeApdu(0x00, 0xD6, static_cast<std::uint8_t>(offset >> 8),
        static_cast<std::uint8_t>(offset), bytes(begin, begin + static_cast<std::ptrdiff_t>(chunk))));
    // A refused piece stops the write, and pieces already sent stay written.
    if (response.sw != Success)
        ThrowStatus(response.sw);
    return chunk;
}

// The rest of the content from `offset` into the current EF.
void WriteBinary(ICommandHandler& handler, const bytes& content, std::size_t offset)
{
    // Each piece moves the offset by its own size, so the loop ends exactly at content.size().
    // Empty content sends nothing.
    while (offset < content.size())
        offset += WriteBinaryPiece(handler, content, offset);
}

} // namespace

void SelectRootFile(ICommandHandler& handler)
{
    // Selects the master file by its identifier 3F00 with no answer data (P2 0C). Every path
    // selection that follows is relative to it.
    RequireSelected(handler.Send(MakeApdu(0x00, 0xA4, 0x00, 0x0C, {0x3F, 0x00})));
}

ApduResponse SelectPath(ICommandHandler& handler, const std::string& path, std::uint8_t p2, bool raise)
{
    // The lock spans both SELECTs, so no other command can change the current DF in between.
    const CardLock lock(handler);
    SelectRootFile(handler);
    // Hex path text such as "CD00CD01" becomes the bytes CD 00 CD 01.
    ApduResponse response = SelectByPath(handler, ToByteVector(path, Encoding::Hex), p2);
    // With raise false the caller judges the status word itself, as ReadFileEnd does.
    if (raise && response.sw != Success)
        ThrowStatus(response.sw);
    return response;
}

void SelectApplet(ICommandHandler& handler, const bytes& aid)
{
    // Identifiers of four bytes or fewer are refused; five bytes is the shortest accepted.
    if (aid.size() <= 4)
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid AID length.");
    const ApduResponse response = handler.Send(MakeApdu(0x00, 0xA4, 0x04, 0x0C, aid));
    // The card's status word is not kept in this exception.
    if (response.sw != Success)
        throw TerminalException(ErrorCode::InvalidResponse, "Unable to select AID.");
}

bool FileExists(ICommandHandler& handler, const std::string& path)
{
    const CardLock lock(handler);
    SelectRootFile(handler);
    const bytes encoded = ToByteVector(path, Encoding::Hex);
    try {
        // P2 04 asks for the FCP, but only the status word is used. A refused root SELECT happens
        // outside this try and still raises.
        return SelectByPath(handler, encoded, 0x04).sw == Success;
    } catch (const TerminalException& e) {
        // Only the card's refusal means "no such file"; a reset, a removal or
        // a broken answer is not an answer to the question.
        if (e.code == ErrorCode::InvalidResponse && e.StatusWord() != 0)
            return false;
        // Any other failure, including a root-level one, reaches the caller unchanged.
        throw;
    }
}

void CreateFile(ICommandHandler& handler, std::shared_ptr<File> file)
{
    if (!file)
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid File pointer.");
    const std::string& path = file->GetName();
    const CardLock lock(handler);
    SelectRootFile(handler);
    // The last four hex digits are the new file's identifier and anything before them is the
    // parent path. For "CD00CD01", CD00 is selected and CD01 is created inside it.
    if (path.size() < 4)
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid file path.", "A path needs four hexadecimal digits per level.");
    // A four-digit path creates the file directly under the master file selected above.
    if (path.size() > 4)
        RequireSelected(SelectByPath(handler, ToByteVector(path.substr(0, path.size() - 4), Encoding::Hex), 0x04));

    BerTlvObject fcp;
    fcp.AddTL("62");
    if (file->GetType() == FileType::TransparentEF) {
        const std::uint16_t size = file->GetSize();
        // The size goes out big-endian in two bytes, so 300 becomes 01 2C.
        fcp.AddTLV("80", bytes{static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
        const std::uint8_t sfi = file->GetShortFileIdentifier();
        // An SFI of 0 still sends tag 88, with an empty value.
        fcp.AddTLV("88", sfi != 0 ? bytes{sfi} : bytes{});
    }
    fcp.AddTLV("82", static_cast<std::uint8_t>(file->GetType()));
    fcp.AddTLV("83", ToByteVector(path.substr(path.size() - 4), Encoding::Hex));
    fcp.AddTL("A1");
    fcp.AddTLV("8C", file->GetSecurityAttributes());
    // The first close ends A1 and the second ends 62. The finished FCP is 62 { 80 88 82 83 A1 { 8C
    // } }, where 80 and 88 appear only for transparent EFs.
    fcp.closeTLV();
    fcp.closeTLV();

    // The CREATE FILE answer is not examined here; a handler that raises on refusals reports it.
    handler.Send(MakeApdu(0x00, 0xE0, 0x00, 0x00, fcp.data));
}

void DeleteFile(ICommandHandler& handler, const std::string& path)
{
    const CardLock lock(handler);
    SelectRootFile(handler);
    RequireSelected(SelectByPath(handler, ToByteVector(path, Encoding::Hex), 0x04));
    // DELETE FILE with no data acts on the current file, so it is sent only after RequireSelected
    // has confirmed the SELECT.
    handler.Send(MakeApdu(0x00, 0xE4, 0x00, 0x00));
}

void UpdateFile(ICommandHandler& handler, std::shared_ptr<File> file)
{
    if (!file)
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid File pointer.");
    const bytes& content = file->GetData();
    // Runs before the lock and any SELECT, so oversized content sends no command at all.
    CheckWritable(handler, content);

    const CardLock lock(handler);
    SelectRootFile(handler);
    RequireSelected(SelectByPath(handler, ToByteVector(file->GetName(), Encoding::Hex), 0x04));
    WriteBinary(handler, content, 0);
}

bool UpdateCurrentFile(ICommandHandler& handler, const bytes& content)
{
    CheckWritable(handler, content);
    // Empty content returns true without locking or sending anything.
    if (content.empty())
        return true;
    const CardLock lock(handler);
    std::size_t written = 0;
    try {
        // The first piece is sent on its own, so that only its refusal is read as "no EF is
        // current".
        written = WriteBinaryPiece(handler, content, 0);
    } catch (const TerminalException& e) {
        // The card's refusal of the first piece: no EF is current there, and
        // nothing was written. A reset, a removal or a broken answer passes.
        if (e.code == ErrorCode::InvalidResponse && e.StatusWord() != 0)
            return false;
        throw;
    }
    // The rest continues from what the first piece wrote. A refusal here raises instead of
    // returning false.
    WriteBinary(handler, content, written);
    return true;
}

std::shared_ptr<File> ReadFile(ICommandHandler& handler, const std::string& path, ReadType readType, bool fcp)
{
    const CardLock lock(handler);
    // Without the FCP, P2 is 0C and the size stays 0, so the read runs until the card signals the
    // end.
    const ApduResponse selected = SelectPath(handler, path, fcp ? 0x04 : 0x0C, true);
    BerTlvObject fcpObject;
    if (fcp)
        fcpObject.data = selected.data;
    const std::uint32_t size = fcp ? FcpSize(fcpObject) : 0;
    const bool odd = readType == ReadType::Odd;

    bytes content;
    std::uint32_t offset = 0;
    while (true) {
        const std::uint32_t max = handler.GetMaxDataLength();
        // The odd answer wraps the content in 53 with a one-byte length.
        const std::uint32_t wanted = size > offset ? size - offset + (odd ? 2 : 0) : 0;
        // Le asks only for what remains when the size is known. For size 300, maximum 255 and
        // binary reads, offset 0 asks for 255 and offset 255 asks for 45. With an unknown size Le
        // is always the maximum.
        const std::uint8_t le = static_cast<std::uint8_t>(size > 0 && wanted < max ? wanted : max);

        ApduResponse response;
        if (odd) {
            // Data object 54 carries the whole 16-bit offset; content is capped at 0xFFFF below.
            response = handler.Send(MakeApdu(0x00, 0xB1, 0x00, 0x00,
                {0x54, 0x02, static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset)}, le));
        } else {
            // Only even reads carry the offset in P1-P2, so only they are checked against the
            // 15-bit limit.
            CheckOffset(offset);
            response = handler.Send(MakeApdu(0x00, 0xB0, static_cast<std::uint8_t>(offset >> 8),
                static_cast<std::uint8_t>(offset), {}, le));
        }

        // Only answers that carry content are unwrapped; other answers are appended as they
        // arrived.
        const bytes chunk = odd && (response.sw == Success || response.sw == EndOfFile)
            ? UnwrapOddAnswer(response.data) : response.data;
        content.insert(content.end(), chunk.begin(), chunk.end());
        // A read past the FCP size, or past 0xFFFF bytes, is rejected. The 0xFFFF cap also keeps
        // the odd offset within object 54's two bytes.
        if ((size > 0 && content.size() > size) || content.size() > 0xFFFF)
            throw TerminalException(ErrorCode::InvalidResponse, "File content exceeds its size.",
                "Read " + std::to_string(content.size()) + " bytes of a file of " + std::to_string(size) + ".");

        if (response.sw == EndOfFile)
            break;
        // WrongOffset after the first piece means the previous piece reached the end of the file.
        // At offset 0 it is a refusal.
        if (response.sw == WrongOffset && offset != 0)
            break;
        if (response.sw != Success)
            ThrowStatus(response.sw);
        // With no known size, an empty first answer also ends here with empty content.
        if (content.size() == size)
            break;
        // A card that keeps answering 9000 without data would hold us here for ever.
        if (chunk.empty())
            throw TerminalException(ErrorCode::InvalidResponse, "Card returned no file data.",
                "Read stopped at offset " + std::to_string(offset) + ".");
        // The offset moves by the bytes actually received, which may be fewer than Le.
        offset += static_cast<std::uint32_t>(chunk.size());
    }

    FileType type = FileType::TransparentEF;
    std::uint8_t sfi = 0;
    bytes attributes;
    if (fcp) {
        const bytes descriptor = fcpObject.BerTlvGetVector("62/82");
        // The file descriptor must be exactly one byte; its value is then taken directly as the
        // FileType.
        if (descriptor.size() != 1)
            throw TerminalException(ErrorCode::InvalidArgument, "File type not recognized.");
        type = static_cast<FileType>(descriptor[0]);
        const bytes sfiValue = fcpObject.BerTlvGetVector("62/88");
        // An absent or empty 88 gives SFI 0.
        sfi = sfiValue.empty() ? 0 : sfiValue[0];
        attributes = fcpObject.BerTlvGetVector("62/A1/8C");
    }

    // Without an FCP size, the number of bytes read is used; the 0xFFFF cap above keeps it within
    // 16 bits.
    const std::uint16_t fileSize = static_cast<std::uint16_t>(size > 0 ? size : content.size());
    auto file = std::make_shared<File>(handler, path, type, sfi, attributes, fileSize);
    file->SetData(content);
    return file;
}

bytes ReadFileEnd(ICommandHandler& handler, const std::string& path, std::uint8_t count)
{
    const CardLock lock(handler);
    // raise is false, so a refused SELECT returns empty instead of raising.
    const ApduResponse selected = SelectPath(handler, path, 0x04, false);
    if (selected.sw != Success)
        return {};
    // The first four bytes hold the object's tag and its length field.
    const ApduResponse head = handler.Send(MakeApdu(0x00, 0xB0, 0x00, 0x00, {}, 0x04));
    if (head.sw != Success)
        return {};
    if (head.data.size() < 2)
        throw TerminalException(ErrorCode::InvalidResponse, "Response data is too small",
                                "The file's header lacks its length field.");
    // The length field is read from the second byte, which treats the tag as one byte long.
    const std::uint32_t length = BerTlvObject::GetLengthFromBerTlv(bytes(head.data.begin() + 1, head.data.end()));

    BerTlvObject fcp;
    fcp.data = selected.data;
    const std::uint32_t size = FcpSize(fcp);
    // Both the FCP size and the length field must be at least 5, or nothing is read.
    if (size < 5 || length < 5)
        return {};
    // A length field below the count leaves no offset to read from.
    if (length < count)
        return {};
    // A length of 300 and a count of 20 give offset 280 = 0x0118, so P1 is 01 and P2 is 18.
    const std::uint32_t offset = length - count;
    CheckOffset(offset);
    const std::uint8_t le = std::min<std::uint8_t>(count, handler.GetMaxDataLength());
    // The status word of this read is not examined; the answer data is returned as it is.
    return handler.Send(MakeApdu(0x00, 0xB0, static_cast<std::uint8_t>(offset >> 8),
        static_cast<std::uint8_t>(offset), {}, le)).data;
}

std::uint8_t GetAppletStatus(ICommandHandler& handler)
{
    ApduResponse response;
    try {
        // A card handler raises on refusals, while other handlers return them, so 6700 is mapped
        // to 0 on both paths.
        response = handler.Send(MakeApdu(0x80, 0x81, 0x00, 0x00, {}, 0x01));
    } catch (const TerminalException& e) {
        // A card handler raises every refusal; a chip without an applet
        // refuses with 6700, which means status 0 here as well.
        if (e.code == ErrorCode::InvalidResponse && e.StatusWord() == WrongLength)
            return 0;
        throw;
    }
    if (response.sw == WrongLength)
        return 0;
    // Any answer that is not exactly one byte is rejected.
    if (response.data.size() != 1)
        throw TerminalException(ErrorCode::InvalidResponse, "Invalid applet status.");
    return response.data[0];
}

void SetAppletStatus(ICommandHandler& handler, std::uint8_t status)
{
    // Only status values 0 to 5 are sent.
    if (status > 5)
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid status code. Value:" + std::to_string(status));
    handler.Send(MakeApdu(0x80, 0x80, 0x00, 0x00, {status}));
}

Version GetAppletVersion(ICommandHandler& handler)
{
    const bytes answer = handler.Send(MakeApdu(0x80, 0x26, 0x00, 0x00)).data;
    if (answer.empty())
        throw TerminalException(ErrorCode::InvalidResponse, "Response data is too small");
    // The answer layout is a count n, then n big-endian 16-bit numbers, then text. 03 00 01 00 02
    // 00 0A followed by "b" gives 1.2.10 and the text "b".
    const std::size_t n = answer[0];
    if (n == 0)
        throw TerminalException(ErrorCode::InvalidResponse, "Invalid version value");
    if (answer.size() < 2 * n + 1)
        throw TerminalException(ErrorCode::InvalidResponse, "Response data is too small");

    std::int32_t numbers[4] = {0, 0, 0, 0};
    // Numbers past the fourth are skipped, but their bytes are still passed over before the text.
    for (std::size_t i = 0; i < n && i < 4; ++i)
        numbers[i] = answer[1 + 2 * i] << 8 | answer[2 + 2 * i];
    Version version;
    version.Number1 = numbers[0];
    version.Number2 = numbers[1];
    version.Number3 = numbers[2];
    version.Number4 = numbers[3];
    version.Text.assign(answer.begin() + static_cast<std::ptrdiff_t>(2 * n + 1), answer.end());
    return version;
}

std::string GetUuid(ICommandHandler& handler)
{
    // The PC/SC pseudo-APDU GET DATA (FF CA 00 00) reads the UID.
    const ApduCommand command = MakeApdu(0xFF, 0xCA, 0x00, 0x00);
    // The card's own Send would chain and judge the status word; the UID read
    // wants neither. Another channel (the bare connection) is asked directly.
    auto* card = dynamic_cast<CardBase*>(&handler);
    // The qualified call skips any override in classes derived from CardBase.
    const ApduResponse response = card != nullptr ? card->CardBase::Send(command) : handler.Send(command);
    if (response.sw != Success)
        return {};
    return ToString(response.data, Encoding::Hex);
}

} // namespace Dov::Ziruvorozo::Terminal
