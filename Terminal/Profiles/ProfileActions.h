#pragma once

#include "Terminal/Card/SmartObjectCollection.h"
#include "Terminal/Foundation/Conversions.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

class Card;
class CertificatesVersion;
class File;
class FileCardInfo;
class FileCertificate;
class FileIdentity;
class FilePicture;
class FileSerialNumber;
class TerminalException;

// The pieces of the profiles' action tables that do more than call one
// command function. Every function sends through the card itself, so each
// command passes Card::Send (chaining, GET RESPONSE, the secure channel and
// the status check). Identifier refusals are -4 and come before any command.
namespace ProfileActions {

// Paths of the fixed files below the MF.
inline constexpr const char* SerialNumberPath = "D003";
inline constexpr const char* IdentityPath = "CD00CD01";
inline constexpr const char* PicturePath = "CD00CD02";
inline constexpr const char* CardInfoPath = "CD00CD03";
inline constexpr std::array<const char*, 5> CertificatePaths{"C000C001", "C000C002", "C000C003", "C000C004",
                                                             "C000C005"};

// -4 "Identifier has to be empty." for a non-empty identifier.
void RequireEmptyIdentifier(const std::string& identifier);
// -4 "Empty identifier is not allowed." for an empty one.
void RequireIdentifier(const std::string& identifier);
// -4 with `message` when the object is missing.
void RequireObject(const void* object, const char* message);
// -4 "Invalid identifier." when the object's name is not `path`.
void RequireFixedName(const File* file, const char* path, const char* missingMessage);

// A record over the file read at `path` (READ BINARY with its FCP): type 1,
// the file's short identifier, attributes and size, its content parsed by
// the record (the serial number keeps it unparsed).
std::shared_ptr<FileIdentity> ReadIdentity(Card& card);
std::shared_ptr<FilePicture> ReadPicture(Card& card);
std::shared_ptr<FileCardInfo> ReadCardInfo(Card& card);
std::shared_ptr<FileSerialNumber> ReadSerialNumber(Card& card);
// Certificates of a second-generation card are marked so (their keys are EC).
std::shared_ptr<FileCertificate> ReadCertificate(Card& card, const std::string& path, std::int32_t generation);

// A certificate file that may be absent: the card answers "not found"
// (6A82) or "not allowed" (6986).
bool IsAbsentFile(const TerminalException& e) noexcept;

// The five certificate files in path order; absent ones are skipped, and so
// are failures that are not TerminalExceptions. Any other TerminalException
// ends the request. The card is held for all five files.
std::shared_ptr<SmartObjectCollection<FileCertificate>> ReadCertificates(Card& card, std::int32_t generation);

// The change marker of the certificate files: the 8-bit hash of the
// hexadecimal text of the last 32 bytes of each file, absent files skipped
// as in ReadCertificates.
std::shared_ptr<CertificatesVersion> ReadCertificatesVersion(Card& card);

// The 8-bit hash over the substitution table of the certificates version;
// 0 for the empty text.
std::uint8_t CertificatesHash(const std::string& text) noexcept;

// The serial number as upper-case hexadecimal text: the file D003 through
// Card::Get (the cache first). Never throws: any failure gives "".
std::string SerialNumberText(Card& card) noexcept;

} // namespace ProfileActions

} // namespace Dov::Ziruvorozo::Terminal
