/*
 * Builds the test card profile. The constructor registers, for each object type, a Get function
 * that the Card base calls with the requested name, plus one Update for private keys. Each
 * function checks the name and then reads through the file and key command functions. Fixed-path
 * records and certificates are read as binary files and copied into typed objects, and
 * certificates are marked generation 2 on newer cards. The serial-number hook reads file D003
 * through Get<File> and turns every failure into an empty string. Channel openings are counted
 * before any command, and the key set and key reference are chosen from the channel type and the
 * generation.
 */
#include "tests/Terminal/Integration/TestProfile.h"

#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Apdu/SecurityDataObjectCommands.h"
#include "Terminal/Card/AppletStatus.h"
#include "Terminal/Card/AppletVersion.h"
#include "Terminal/Card/File.h"
#include "Terminal/Card/FileCardInfo.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/FilePicture.h"
#include "Terminal/Card/FileSerialNumber.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Card/PublicKey.h"
#include "Terminal/Card/SmartObjectCollection.h"
#include "Terminal/Foundation/ChannelKeys.h"
#include "Terminal/Foundation/Config.h"
#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/SecureChannel/EstablishSymSC.h"
#include "Terminal/SecureChannel/EstablishSymSCGen2.h"
#include "Cas/SecureChannelWS.h"

namespace Dov::Ziruvorozo::Terminal::Testing {

namespace {

const char* const Gen1Atr = "3BFF1300008131FE452249E0177552AFF61225931107039975";
const char* const Gen2Atr = "3BDF18FF81B1FE451FC39E444F56654944322E302D53534344C2";

// Types that have a single object accept only the empty identifier. Any other name throws
// InvalidArgument before a command is sent.
void RequireEmpty(const std::string& name)
{
    if (!name.empty())
        throw TerminalException(ErrorCode::InvalidArgument, "Identifier has to be empty.");
}

// Types that are addressed by path or key name reject the empty identifier before a command is
// sent.
void RequireName(const std::string& name)
{
    if (name.empty())
        throw TerminalException(ErrorCode::InvalidArgument, "Empty identifier is not allowed.");
}

} // namespace

// The collection getter reads these paths in this order, so its items keep this order, minus any
// paths it skips.
const char* const TestProfile::CertificatePaths[5] = {"C000C001", "C000C002", "C000C003", "C000C004", "C000C005"};

// Delegates with a fixed reader name and fixed display names. A generation of 2 or more gets
// Gen2Atr, and every lower value, including 0 and negatives, gets Gen1Atr. The generation itself
// is passed on unchanged.
TestProfile::TestProfile(std::shared_ptr<ICommandHandler> handler, std::int32_t generation, bool cacheEnabled)
    : TestProfile("Virtual Reader 0", generation >= 2 ? Gen2Atr : Gen1Atr, std::move(handler), cacheEnabled,
                  "TestProfile", "Test Card", generation)
{
}

TestProfile::TestProfile(const std::string& readerName, const std::string& atr,
                         std::shared_ptr<ICommandHandler> handler, bool cacheEnabled, const std::string& typeName,
                         const std::string& displayName, std::int32_t generation)
    : Card(readerName, atr, std::move(handler), cacheEnabled, typeName, displayName)
{
    // PrivateKeyClass, PublicKeyClass, ReadCertificate and OnOpenSecureChannel read the generation
    // each time they run, so it is not captured by the lambdas below.
    SetGeneration(generation);

    // AppletStatus is built from the card itself, and no command is sent at registration.
    Register<Action::Get, AppletStatus>([this](const std::string& name) {
        RequireEmpty(name);
        return std::make_shared<AppletStatus>(*this, name);
    });
    Register<Action::Get, AppletVersion>([this](const std::string& name) {
        RequireEmpty(name);
        auto version = std::make_shared<AppletVersion>(name);
        // The value is fetched when Get runs, so every Get that reaches this function sends the
        // version command again.
        version->SetValue(GetAppletVersion(*this));
        return version;
    });
    Register<Action::Get, File>([this](const std::string& name) {
        // Here the name is the path that ReadFile reads as a binary file.
        RequireName(name);
        return ReadFile(*this, name, ReadType::Binary, true);
    });
    // For these four records the type fixes the path and the name must be empty. For example,
    // Get<FileIdentity>("") reads CD00CD01.
    Register<Action::Get, FileIdentity>(
        [this](const std::string& name) { return ReadRecord<FileIdentity>(name, "CD00CD01"); });
    Register<Action::Get, FilePicture>(
        [this](const std::string& name) { return ReadRecord<FilePicture>(name, "CD00CD02"); });
    Register<Action::Get, FileCardInfo>(
        [this](const std::string& name) { return ReadRecord<FileCardInfo>(name, "CD00CD03"); });
    Register<Action::Get, FileSerialNumber>(
        [this](const std::string& name) { return ReadRecord<FileSerialNumber>(name, "D003"); });
    Register<Action::Get, FileCertificate>([this](const std::string& name) {
        RequireName(name);
        return ReadCertificate(name);
    });
    Register<Action::Get, SmartObjectCollection<FileCertificate>>([this](const std::string& name) {
        RequireEmpty(name);
        auto collection = std::make_shared<SmartObjectCollection<FileCertificate>>(*this, name);
        // Reads each certificate path separately. A TerminalException whose message is "6A82" or
        // "6986" skips that path, any other TerminalException aborts the whole Get, and any other
        // exception is swallowed. So if C000C003 fails with "6A82", the collection holds four
        // certificates in path order.
        for (const char* path : CertificatePaths) {
            try {
                collection->GetItems().push_back(ReadCertificate(path));
            } catch (const TerminalException& e) {
                if (e.message != "6A82" && e.message != "6986")
                    throw;
            } catch (...) {
            }
        }
        return collection;
    });
    Register<Action::Get, Pin>([this](const std::string& name) {
        RequireName(name);
        return GetPin(*this, name);
    });
    Register<Action::Get, PrivateKey>([this](const std::string& name) {
        RequireName(name);
        // The name is appended to the class prefix. On generation 2 the name "01" becomes
        // "BF9201", and on generation 1 it becomes "BF9001".
        return GetPrivateKey(*this, PrivateKeyClass() + name);
    });
    Register<Action::Update, PrivateKey>([this](std::shared_ptr<PrivateKey> key) {
        // A null key is refused before any command. A non-null key goes to UpdatePrivateKey as
        // given.
        if (!key)
            throw TerminalException(ErrorCode::InvalidArgument, "Invalid PrivateKey pointer.");
        UpdatePrivateKey(*this, key);
    });
    Register<Action::Get, PublicKey>([this](const std::string& name) {
        RequireName(name);
        return GetPublicKey(*this, PublicKeyClass() + name);
    });
}

// The caller's name must be empty, and the path comes from the registration. The new Record copies
// the file's name, short identifier, security attributes, size and data, and is always typed
// TransparentEF whatever ReadFile reported.
template <typename Record>
std::shared_ptr<Record> TestProfile::ReadRecord(const std::string& name, const std::string& path)
{
    RequireEmpty(name);
    const auto file = ReadFile(*this, path, ReadType::Binary, true);
    auto record = std::make_shared<Record>(*this, file->GetName(), FileType::TransparentEF,
                                           file->GetShortFileIdentifier(), file->GetSecurityAttributes(),
                                           file->GetSize());
    record->SetData(file->GetData());
    return record;
}

// Makes the same copy as ReadRecord but skips the name check, because the path is the name. A card
// of generation 2 or more marks the certificate as generation 2, and lower generations leave its
// default.
std::shared_ptr<FileCertificate> TestProfile::ReadCertificate(const std::string& path)
{
    const auto file = ReadFile(*this, path, ReadType::Binary, true);
    auto certificate = std::make_shared<FileCertificate>(*this, file->GetName(), FileType::TransparentEF,
                                                         file->GetShortFileIdentifier(),
                                                         file->GetSecurityAttributes(), file->GetSize());
    certificate->SetData(file->GetData());
    if (GetGeneration() >= 2)
        certificate->SetGeneration(2);
    return certificate;
}

std::string TestProfile::OnGetSerialNumber()
{
    try {
        // Goes through the registered File getter, so the Card's caching applies. A null file and
        // any exception both yield an empty string, so a caller sees failure only as "".
        const auto file = Get<File>("D003");
        return file ? ToString(file->GetData(), Encoding::Hex) : std::string();
    } catch (...) {
        return std::string();
    }
}

// Card calls this hook to build a channel of the requested type. openings is incremented before
// the serial read and before establishment, so an attempt that fails later, and each retry the
// base makes, still counts.
std::shared_ptr<ISecureChannel> TestProfile::OnOpenSecureChannel(SecureChannelType type)
{
    const bool gen2 = GetGeneration() >= 2;
    if (type == SecureChannelType::ProfileKeys) {
        ++openings;
        // Taken from the cache first and from the card only if needed. Once the serial number is
        // cached, the channel commands are the first commands sent.
        const auto serialNumber = Get<FileSerialNumber>("", ReadBehaviour::ReadFromCache | ReadBehaviour::ReadFromCard);
        // Built without a file argument, so the keys are the defaults.
        const ChannelKeys keys;
        if (gen2)
            return EstablishSymSCGen2(*this, serialNumber, 1, keys.Gen2UserEnc, keys.Gen2UserMac, nullptr);
        return EstablishSymSC(*this, serialNumber, 12, keys.DovEid.Enc, keys.DovEid.Mac, nullptr);
    }
    if (type == SecureChannelType::RemoteService) {
        ++openings;
        // The service is built from the file given to UseRemoteService and is owned by this call.
        const auto service = Cas::MakeSecureChannelWS(Config(remoteServiceConfiguration));
        const auto serialNumber = Get<FileSerialNumber>("", ReadBehaviour::ReadFromCache | ReadBehaviour::ReadFromCard);
        if (gen2) {
            // On the remote path the local keys are zero-filled buffers the length of the default
            // generation-2 encryption key. Generation 1 passes empty buffers with reference 10.
            const bytes zero(ChannelKeys().Gen2UserEnc.size());
            return EstablishSymSCGen2(*this, serialNumber, 2, zero, zero, service.get());
        }
        return EstablishSymSC(*this, serialNumber, 10, bytes(), bytes(), service.get());
    }
    // Any other type throws ProfileDenied without being counted as an opening.
    throw TerminalException(ErrorCode::ProfileDenied, "Secure channel type not supported.");
}

// Generation 2 and above use the second prefix in each of these two functions.
std::string TestProfile::PrivateKeyClass() const
{
    return GetGeneration() >= 2 ? "BF92" : "BF90";
}

std::string TestProfile::PublicKeyClass() const
{
    return GetGeneration() >= 2 ? "BFA2" : "BFA0";
}

} // namespace Dov::Ziruvorozo::Terminal::Testing
