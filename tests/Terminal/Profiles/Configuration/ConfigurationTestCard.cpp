/*
 * Builds a test card that claims a fixed answer-to-reset on a named virtual reader and routes each
 * supported action and object type to a command function. Each action and object type pair gets
 * one lambda through Register, and each lambda calls that command function with the card itself.
 * Some lambdas check their input first and throw InvalidArgument before any command is built:
 * applet status reads, file create, update and delete, and the identity, picture and card-info
 * creations. PIN, key, security-environment and certificate requests pass through unchecked. Every
 * lambda captures this, so none may be called after the card is gone.
 */
#include "tests/Terminal/Profiles/Configuration/ConfigurationTestCard.h"

#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Apdu/SecurityDataObjectCommands.h"
#include "Terminal/Card/AppletStatus.h"
#include "Terminal/Card/File.h"
#include "Terminal/Card/FileCardInfo.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/FilePicture.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Card/PublicKey.h"
#include "Terminal/Card/SecretKey.h"
#include "Terminal/Card/SecurityEnvironment.h"
#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Terminal::Testing {

namespace {

// Only the base-class constructor uses this answer-to-reset text.
const char* const Gen1Atr = "3BFF1300008131FE452249E0177552AFF61225931107039975";

// Turns an empty pointer into an InvalidArgument with the caller's message, so the command
// function that follows never receives a null object.
template <typename T>
void RequirePresent(const std::shared_ptr<T>& object, const char* message)
{
    if (!object)
        throw TerminalException(ErrorCode::InvalidArgument, message);
}

// The comparison is exact, so a name that differs in any character, or an empty name, throws.
void RequireName(const File& file, const char* name)
{
    if (file.GetName() != name)
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid identifier.");
}

} // namespace

// The reader name, answer-to-reset and the two type texts are fixed, so every instance presents as
// the same card.
ConfigurationTestCard::ConfigurationTestCard(std::shared_ptr<ICommandHandler> handler)
    : Card("Virtual Reader 0", Gen1Atr, std::move(handler), true, "ConfigurationTestCard", "Test Card")
{
    // Reading the applet status accepts only the empty name; any other text throws before the
    // object is made.
    Register<Action::Get, AppletStatus>([this](const std::string& name) {
        if (!name.empty())
            throw TerminalException(ErrorCode::InvalidArgument, "Identifier has to be empty.");
        return std::make_shared<AppletStatus>(*this, name);
    });
    Register<Action::Create, File>([this](std::shared_ptr<File> file) {
        RequirePresent(file, "Invalid File pointer.");
        CreateFile(*this, file);
    });
    Register<Action::Update, File>([this](std::shared_ptr<File> file) {
        RequirePresent(file, "Invalid File pointer.");
        UpdateFile(*this, file);
    });
    // Deletion is by name, and an empty name is refused before DeleteFile runs.
    Register<Action::Delete, File>([this](const std::string& name) {
        if (name.empty())
            throw TerminalException(ErrorCode::InvalidArgument, "Empty identifier is not allowed.");
        DeleteFile(*this, name);
    });
    // From here on, PIN, key and environment pointers go to their command functions unchecked, so
    // any null check is left to those functions.
    Register<Action::Create, Pin>([this](std::shared_ptr<Pin> pin) { CreatePin(*this, pin); });
    Register<Action::Update, Pin>([this](std::shared_ptr<Pin> pin) { UpdatePin(*this, pin); });
    Register<Action::Create, PublicKey>([this](std::shared_ptr<PublicKey> key) { CreatePublicKey(*this, key); });
    Register<Action::Update, PublicKey>([this](std::shared_ptr<PublicKey> key) { UpdatePublicKey(*this, key); });
    Register<Action::Create, PrivateKey>([this](std::shared_ptr<PrivateKey> key) { CreatePrivateKey(*this, key); });
    Register<Action::Update, PrivateKey>([this](std::shared_ptr<PrivateKey> key) { UpdatePrivateKey(*this, key); });
    Register<Action::Create, SecurityEnvironment>(
        [this](std::shared_ptr<SecurityEnvironment> environment) { CreateSecurityEnvironment(*this, environment); });
    Register<Action::Update, SecurityEnvironment>(
        [this](std::shared_ptr<SecurityEnvironment> environment) { UpdateSecurityEnvironment(*this, environment); });
    Register<Action::Create, SecretKey>([this](std::shared_ptr<SecretKey> key) { CreateSymmetricKey(*this, key); });
    Register<Action::Update, SecretKey>([this](std::shared_ptr<SecretKey> key) { UpdateSymmetricKey(*this, key); });
    // Each of the three fixed files may be created only under its own name, while its update
    // lambda does no name check.
    Register<Action::Create, FileIdentity>([this](std::shared_ptr<FileIdentity> file) {
        RequireName(*file, "CD00CD01");
        CreateFile(*this, file);
    });
    Register<Action::Update, FileIdentity>([this](std::shared_ptr<FileIdentity> file) { UpdateFile(*this, file); });
    Register<Action::Create, FilePicture>([this](std::shared_ptr<FilePicture> file) {
        RequireName(*file, "CD00CD02");
        CreateFile(*this, file);
    });
    Register<Action::Update, FilePicture>([this](std::shared_ptr<FilePicture> file) { UpdateFile(*this, file); });
    Register<Action::Create, FileCardInfo>([this](std::shared_ptr<FileCardInfo> file) {
        RequireName(*file, "CD00CD03");
        CreateFile(*this, file);
    });
    Register<Action::Update, FileCardInfo>([this](std::shared_ptr<FileCardInfo> file) { UpdateFile(*this, file); });
    // Certificate files are created under whatever name they carry.
    Register<Action::Create, FileCertificate>(
        [this](std::shared_ptr<FileCertificate> file) { CreateFile(*this, file); });
    Register<Action::Update, FileCertificate>(
        [this](std::shared_ptr<FileCertificate> file) { UpdateFile(*this, file); });
}

} // namespace Dov::Ziruvorozo::Terminal::Testing
