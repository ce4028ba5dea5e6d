#include "Terminal/Card/FileCertificate.h"

#include "Terminal/Card/RecordReader.h"
#include "Terminal/Card/RecordWriter.h"
#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Terminal {

namespace {

constexpr std::uint8_t RecordTag = 0x03;
constexpr std::uint8_t DerSequence = 0x30;

// Length of the DER element at the start of the content, header included, as
// its own header announces it. Certificates use the definite form; 84 is the
// largest length field a file of 16-bit size can need.
std::size_t DerElementLength(const bytes& content)
{
    if (content.size() < 2)
        throw TerminalException(ErrorCode::InvalidArgument, "Certificate data truncated.");
    const std::uint8_t first = content[1];
    std::size_t header = 2;
    std::size_t length = first;
    if (first >= 0x80) {
        const std::size_t count = first & 0x7F;
        if (count == 0 || count > 4)
            throw TerminalException(ErrorCode::InvalidArgument, "Length tag not recognized.");
        if (content.size() < 2 + count)
            throw TerminalException(ErrorCode::InvalidArgument, "Certificate data truncated.");
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = length << 8 | content[2 + i];
        header += count;
    }
    if (length > content.size() - header)
        throw TerminalException(ErrorCode::InvalidArgument, "Certificate data truncated.");
    return header + length;
}

} // namespace

FileCertificate::FileCertificate(ICommandHandler& handler, const std::string& path, FileType type,
    std::uint8_t shortFileIdentifier, const bytes& securityAttributes, std::uint16_t size)
    : File(handler, path, type, shortFileIdentifier, securityAttributes, size)
{
}

void FileCertificate::SetData(const bytes& content)
{
    if (content.size() > 0xFFFF)
        throw TerminalException(ErrorCode::InvalidArgument, "Record data too long.");
    if (content.empty()) {
        CertificateData.clear();
    } else if (content[0] == DerSequence) {
        // The DER header, not the last non-zero byte, says where the
        // certificate ends: its own last bytes may be 00.
        const std::size_t length = DerElementLength(content);
        CertificateData.assign(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(length));
    } else {
        const auto record = RecordReader(content).Find(RecordTag);
        CertificateData = record ? *record : bytes();
    }
    SerializeData();
}

void FileCertificate::SerializeData()
{
    File::SetData(EncodePrimitiveRecord(RecordTag, CertificateData));
}

} // namespace Dov::Ziruvorozo::Terminal
