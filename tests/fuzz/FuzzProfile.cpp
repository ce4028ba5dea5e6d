/*
 * Extends TestProfile with Get handlers for five more object kinds, registered in the constructor
 * and bound to this profile as their command handler. Secret key, key agreement and security
 * environment objects need a non-empty name and are fetched with the command functions; the card
 * manager and certificates version need an empty name. The certificates version reads the end of
 * each certificate file and keeps only a length.
 */
#include "tests/fuzz/FuzzProfile.h"

#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Apdu/SecurityDataObjectCommands.h"
#include "Terminal/Card/CardManager.h"
#include "Terminal/Card/CertificatesVersion.h"
#include "Terminal/Card/DiffieHellman.h"
#include "Terminal/Card/SecretKey.h"
#include "Terminal/Card/SecurityEnvironment.h"
#include "Terminal/Foundation/TerminalException.h"

#include <string>

namespace Dov::Ziruvorozo::Terminal::Fuzz {

namespace {

void RequireName(const std::string& name)
{
    if (name.empty())
        throw TerminalException(ErrorCode::InvalidArgument, "Empty identifier is not allowed.");
}

void RequireEmpty(const std::string& name)
{
    if (!name.empty())
        throw TerminalException(ErrorCode::InvalidArgument, "Identifier has to be empty.");
}

} // namespace

FuzzProfile::FuzzProfile(std::shared_ptr<ICommandHandler> handler, std::int32_t generation, bool cacheEnabled)
    : TestProfile(std::move(handler), generation, cacheEnabled)
{
    // The name is checked before any command, so an empty name is refused without touching the
    // card.
    Register<Action::Get, SecretKey>([this](const std::string& name) {
        RequireName(name);
        return GetSymmetricKey(*this, name);
    });
    Register<Action::Get, DiffieHellman>([this](const std::string& name) {
        RequireName(name);
        return GetDiffieHellman(*this, name);
    });
    Register<Action::Get, SecurityEnvironment>([this](const std::string& name) {
        RequireName(name);
        return GetSecurityEnvironment(*this, name);
    });
    Register<Action::Get, CardManager>([this](const std::string& name) {
        RequireEmpty(name);
        // The card manager is built here with an empty name and no command is sent.
        return std::make_shared<CardManager>(*this, name);
    });
    // The ends of the certificate files, read as a profile reads them; the
    // profiles' check table is theirs, so the value here is only the length
    // of what was read.
    Register<Action::Get, CertificatesVersion>([this](const std::string& name) {
        RequireEmpty(name);
        std::string joined;
        for (const char* path : CertificatePaths) {
            try {
                // Each file contributes 32 bytes read from its end, which become 64 hex
                // characters.
                joined += ToString(ReadFileEnd(*this, path, 32), Encoding::Hex);
            } catch (const TerminalException& e) {
                // Only these two answers skip a file; any other failure ends the whole Get.
                if (e.message != "6A82" && e.message != "6986")
                    throw;
            }
        }
        auto version = std::make_shared<CertificatesVersion>(name);
        // The length is cut to one byte: three files give 192, four give 256, which wraps to 0.
        version->SetValue(static_cast<unsigned char>(joined.size()));
        return version;
    });
}

} // namespace Dov::Ziruvorozo::Terminal::Fuzz
