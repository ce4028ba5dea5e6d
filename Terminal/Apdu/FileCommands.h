#pragma once

#include "Terminal/Apdu/ApduResponse.h"
#include "Terminal/Apdu/ICommandHandler.h"
#include "Terminal/Foundation/Conversions.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

class File;
struct Version;

// How ReadFile reads: Odd uses READ BINARY B1 with the offset in data object 54;
// every other value uses READ BINARY B0 with the offset in P1-P2.
enum class ReadType : std::int32_t {
    Binary = 0,
    Odd = 1,
};

// Even READ/UPDATE BINARY carry a 15-bit offset; higher offsets are refused
// (the card would read bit 16 as short-file-identifier addressing).
constexpr std::uint32_t MaxBinaryOffset = 0x7FFF;

// Paths are hexadecimal file identifiers below the master file ("CD00CD01").
// A function of several commands holds the card's lock for all of them. A
// refused SELECT stops it with -5 and the status word, on any handler;
// FileExists answers false only for the card's refusal of the file's SELECT,
// and a reset (-10) or removal (-13) passes through.
void SelectRootFile(ICommandHandler& handler);
ApduResponse SelectPath(ICommandHandler& handler, const std::string& path, std::uint8_t p2, bool raise);
void SelectApplet(ICommandHandler& handler, const bytes& aid);
bool FileExists(ICommandHandler& handler, const std::string& path);
void CreateFile(ICommandHandler& handler, std::shared_ptr<File> file);
void DeleteFile(ICommandHandler& handler, const std::string& path);
void UpdateFile(ICommandHandler& handler, std::shared_ptr<File> file);
// UPDATE BINARY of the content into the card's current EF, with no SELECT:
// for a file its caller has just created (CREATE FILE leaves the new file
// current) with nothing sent in between. False, with nothing written, when the
// card refuses the first piece with a status word (a card that kept the
// folder current); the caller then selects and writes the file. Empty content
// sends nothing.
bool UpdateCurrentFile(ICommandHandler& handler, const bytes& content);
std::shared_ptr<File> ReadFile(ICommandHandler& handler, const std::string& path, ReadType readType, bool fcp);
// The last `count` bytes of a file holding one BER-TLV object (offset = its
// length field's value minus count); empty when the file cannot be read so.
bytes ReadFileEnd(ICommandHandler& handler, const std::string& path, std::uint8_t count);

std::uint8_t GetAppletStatus(ICommandHandler& handler);
void SetAppletStatus(ICommandHandler& handler, std::uint8_t status);
Version GetAppletVersion(ICommandHandler& handler);

// The card's UID as upper-case hexadecimal text (empty when refused). Sent
// through `CardBase::Send` itself when the handler is a card, so no chaining
// and no status check of the card apply.
std::string GetUuid(ICommandHandler& handler);

} // namespace Dov::Ziruvorozo::Terminal
