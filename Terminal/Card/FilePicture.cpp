/*
 * Keeps the picture file's image bytes: SetData pulls them from the tag-02 element and re-encodes
 * Data as that single element.
 */
#include "Terminal/Card/FilePicture.h"

#include "Terminal/Card/RecordReader.h"
#include "Terminal/Card/RecordWriter.h"

namespace Dov::Ziruvorozo::Terminal {

namespace {
constexpr std::uint8_t RecordTag = 0x02;
}

FilePicture::FilePicture(ICommandHandler& handler, const std::string& path, FileType type,
    std::uint8_t shortFileIdentifier, const bytes& securityAttributes, std::uint16_t size)
    : File(handler, path, type, shortFileIdentifier, securityAttributes, size)
{
}

void FilePicture::SetData(const bytes& content)
{
    const auto record = RecordReader(content).Find(RecordTag);
    // Content without a tag-02 element gives an empty picture, which is still encoded as an
    // element.
    Picture = record ? *record : bytes();
    SerializeData();
}

void FilePicture::SerializeData()
{
    File::SetData(EncodePrimitiveRecord(RecordTag, Picture));
}

} // namespace Dov::Ziruvorozo::Terminal
