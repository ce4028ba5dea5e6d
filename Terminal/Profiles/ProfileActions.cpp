/*
 * Shared helpers for the profiles' action tables. They provide argument checks that throw
 * InvalidArgument, and readers that turn a file read from the card into a typed record. The
 * certificate routines walk the five certificate paths under one card lock, and
 * ForEachCertificateFile decides which failures are skipped for both ReadCertificates and
 * ReadCertificatesVersion. CertificatesHash folds text through the substitution table one
 * character at a time, and SerialNumberText tries the card's cache before the card itself, turning
 * any failure into empty text.
 */
#include "Terminal/Profiles/ProfileActions.h"

#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Apdu/StatusWords.h"
#include "Terminal/Card/Card.h"
#include "Terminal/Card/CardLock.h"
#include "Terminal/Card/CertificatesVersion.h"
#include "Terminal/Card/File.h"
#include "Terminal/Card/FileCardInfo.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/FilePicture.h"
#include "Terminal/Card/FileSerialNumber.h"
#include "Terminal/Foundation/TerminalException.h"

#include <exception>

namespace Dov::Ziruvorozo::Terminal::ProfileActions {

namespace {

// Each present file contributes this many tail bytes to the version text, which is 64 hexadecimal
// characters when a full 32 bytes come back.
constexpr std::uint8_t CertificateTailLength = 32;

// The substitution table of the certificates version. Not a permutation:
// 62 stands twice (00 and 94) and C6 never occurs; cards in the field were
// marked with exactly this table.
constexpr std::array<std::uint8_t, 256> LookupTable{
    0x62, 0x06, 0x55, 0x96, 0x24, 0x17, 0x70, 0xA4, 0x87, 0xCF, 0xA9, 0x05, 0x1A, 0x40, 0xA5, 0xDB,
    0x3D, 0x14, 0x44, 0x59, 0x82, 0x3F, 0x34, 0x66, 0x18, 0xE5, 0x84, 0xF5, 0x50, 0xD8, 0xC3, 0x73,
    0x5A, 0xA8, 0x9C, 0xCB, 0xB1, 0x78, 0x02, 0xBE, 0xBC, 0x07, 0x64, 0xB9, 0xAE, 0xF3, 0xA2, 0x0A,
    0xED, 0x12, 0xFD, 0xE1, 0x08, 0xD0, 0xAC, 0xF4, 0xFF, 0x7E, 0x65, 0x4F, 0x91, 0xEB, 0xE4, 0x79,
    0x7B, 0xFB, 0x43, 0xFA, 0xA1, 0x00, 0x6B, 0x61, 0xF1, 0x6F, 0xB5, 0x52, 0xF9, 0x21, 0x45, 0x37,
    0x3B, 0x99, 0x1D, 0x09, 0xD5, 0xA7, 0x54, 0x5D, 0x1E, 0x2E, 0x5E, 0x4B, 0x97, 0x72, 0x49, 0xDE,
    0xC5, 0x60, 0xD2, 0x2D, 0x10, 0xE3, 0xF8, 0xCA, 0x33, 0x98, 0xFC, 0x7D, 0x51, 0xCE, 0xD7, 0xBA,
    0x27, 0x9E, 0xB2, 0xBB, 0x83, 0x88, 0x01, 0x31, 0x32, 0x11, 0x8D, 0x5B, 0x2F, 0x81, 0x3C, 0x63,
    0x9A, 0x23, 0x56, 0xAB, 0x69, 0x22, 0x26, 0xC8, 0x93, 0x3A, 0x4D, 0x76, 0xAD, 0xF6, 0x4C, 0xFE,
    0x85, 0xE8, 0xC4, 0x90, 0x62, 0x7C, 0x35, 0x04, 0x6C, 0x4A, 0xDF, 0xEA, 0x86, 0xE6, 0x9D, 0x8B,
    0xBD, 0xCD, 0xC7, 0x80, 0xB0, 0x13, 0xD3, 0xEC, 0x7F, 0xC0, 0xE7, 0x46, 0xE9, 0x58, 0x92, 0x2C,
    0xB7, 0xC9, 0x16, 0x53, 0x0D, 0xD6, 0x74, 0x6D, 0x9F, 0x20, 0x5F, 0xE2, 0x8C, 0xDC, 0x39, 0x0C,
    0xDD, 0x1F, 0xD1, 0xB6, 0x8F, 0x5C, 0x95, 0xB8, 0x94, 0x3E, 0x71, 0x41, 0x25, 0x1B, 0x6A, 0xA6,
    0x03, 0x0E, 0xCC, 0x48, 0x15, 0x29, 0x38, 0x42, 0x1C, 0xC1, 0x28, 0xD9, 0x19, 0x36, 0xB3, 0x75,
    0xEE, 0x57, 0xF0, 0x9B, 0xB4, 0xAA, 0xF2, 0xD4, 0xBF, 0xA3, 0x4E, 0xDA, 0x89, 0xC2, 0xAF, 0x6E,
    0x2B, 0x77, 0xE0, 0x47, 0x7A, 0x8E, 0x2A, 0xA0, 0x68, 0x30, 0xF7, 0x67, 0x0F, 0x0B, 0x8A, 0xEF,
};

// Every refusal in this file goes through here, so all of them carry ErrorCode::InvalidArgument.
[[noreturn]] void Refuse(const char* message)
{
    throw TerminalException(ErrorCode::InvalidArgument, message);
}

// A record of type Record over the file at `path`; the record's SetData
// parses what the file holds.
template <typename Record>
std::shared_ptr<Record> ReadRecord(Card& card, const std::string& path)
{
    // The record copies the name, short identifier, security attributes and size of the file as
    // read, and only then parses its bytes.
    const auto file = ReadFile(card, path, ReadType::Binary, true);
    auto record = std::make_shared<Record>(card, file->GetName(), FileType::TransparentEF,
                                           file->GetShortFileIdentifier(), file->GetSecurityAttributes(),
                                           file->GetSize());
    record->SetData(file->GetData());
    return record;
}

// Runs `read` for every certificate path; absent files and foreign
// exceptions skip the file, any other TerminalException ends the loop.
template <typename Read>
void ForEachCertificateFile(Card& card, Read read)
{
    // Taken once for the whole loop, so the card stays locked across all five paths rather than
    // per file.
    const CardLock lock(card);
    for (const char* path : CertificatePaths) {
        try {
            read(path);
        } catch (const TerminalException& e) {
            // A bare throw rethrows the original exception object, so callers see the card's own
            // status word and code.
            if (!IsAbsentFile(e))
                throw;
        } catch (const std::exception&) {
            // A file the library cannot take apart is not a reason to lose the others.
        }
    }
}

} // namespace

void RequireEmptyIdentifier(const std::string& identifier)
{
    if (!identifier.empty())
        Refuse("Identifier has to be empty.");
}

void RequireIdentifier(const std::string& identifier)
{
    if (identifier.empty())
        Refuse("Empty identifier is not allowed.");
}

void RequireObject(const void* object, const char* message)
{
    if (object == nullptr)
        Refuse(message);
}

void RequireFixedName(const File* file, const char* path, const char* missingMessage)
{
    // Checked first so that a missing file is refused with missingMessage before GetName is called
    // on a null pointer.
    RequireObject(file, missingMessage);
    if (file->GetName() != path)
        Refuse("Invalid identifier.");
}

std::shared_ptr<FileIdentity> ReadIdentity(Card& card)
{
    return ReadRecord<FileIdentity>(card, IdentityPath);
}

std::shared_ptr<FilePicture> ReadPicture(Card& card)
{
    return ReadRecord<FilePicture>(card, PicturePath);
}

std::shared_ptr<FileCardInfo> ReadCardInfo(Card& card)
{
    return ReadRecord<FileCardInfo>(card, CardInfoPath);
}

std::shared_ptr<FileSerialNumber> ReadSerialNumber(Card& card)
{
    return ReadRecord<FileSerialNumber>(card, SerialNumberPath);
}

std::shared_ptr<FileCertificate> ReadCertificate(Card& card, const std::string& path, std::int32_t generation)
{
    auto certificate = ReadRecord<FileCertificate>(card, path);
    // The generation is set after ReadRecord has already parsed the content.
    certificate->SetGeneration(generation);
    return certificate;
}

bool IsAbsentFile(const TerminalException& e) noexcept
{
    // Both conditions must hold: a TerminalException with code InvalidArgument and status
    // FileNotFound is not treated as absent and ends the certificate loop.
    return e.code == ErrorCode::InvalidResponse &&
           (e.StatusWord() == StatusWords::FileNotFound || e.StatusWord() == StatusWords::CommandNotAllowed);
}

std::shared_ptr<SmartObjectCollection<FileCertificate>> ReadCertificates(Card& card, std::int32_t generation)
{
    // The collection exists before any read, so when every file is absent the result is an empty
    // collection, not null.
    auto collection = std::make_shared<SmartObjectCollection<FileCertificate>>(card, std::string());
    ForEachCertificateFile(card, [&](const char* path) {
        // Items keep path order, but skipped files leave no gap, so an item's index need not match
        // its path's index.
        collection->GetItems().push_back(ReadCertificate(card, path, generation));
    });
    return collection;
}

std::shared_ptr<CertificatesVersion> ReadCertificatesVersion(Card& card)
{
    std::string text;
    ForEachCertificateFile(card, [&](const char* path) {
        // A read that throws appends nothing, so absent files leave no trace in the text.
        text += ToString(ReadFileEnd(card, path, CertificateTailLength), Encoding::Hex);
    });
    auto version = std::make_shared<CertificatesVersion>(std::string());
    // When every file is absent the text is empty and the version value is 0.
    version->SetValue(CertificatesHash(text));
    return version;
}

std::uint8_t CertificatesHash(const std::string& text) noexcept
{
    // Starting at 0, the first character's code is itself the table index. Each later character is
    // XORed with the running hash to pick the next entry, and the uint8_t casts keep every index
    // within 0 to 255, even for negative chars.
    std::uint8_t hash = 0;
    for (const char c : text)
        hash = LookupTable[static_cast<std::uint8_t>(hash ^ static_cast<std::uint8_t>(c))];
    return hash;
}

std::string SerialNumberText(Card& card) noexcept
{
    try {
        // D003 is cached under two types: as a plain file, and as the record
        // that opening a secure channel reads. Either one serves; read from
        // the card, it is the record, so the channel that follows does not
        // read the file again.
        std::shared_ptr<File> file = card.Get<FileSerialNumber>(std::string(), ReadBehaviour::ReadFromCache);
        if (!file)
            file = card.Get<File>(SerialNumberPath, ReadBehaviour::ReadFromCache);
        if (!file)
            file = card.Get<FileSerialNumber>(std::string());
        // A null result from all three lookups gives empty text rather than an exception.
        return file ? ToString(file->GetData(), Encoding::Hex) : std::string();
    } catch (...) {
        return std::string();
    }
}

} // namespace ProfileActions
