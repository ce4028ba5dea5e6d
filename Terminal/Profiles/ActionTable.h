/*
 * Builds a profile's action table. RegisterActionTable hands each action function to a
 * caller-supplied add callback in a fixed order, tagged by an ActionRow that names its action and
 * record type. Every function is a lambda that captures a raw pointer to the card and, where the
 * two generations differ, a copy of one field of ActionTableLayout. So the layout need only
 * outlive the call, while the card must outlive every registered function. Each function first
 * checks its argument with a ProfileActions rule, then forwards to the matching card command or
 * ProfileActions reader. The card is the only state the functions share.
 */
#pragma once

#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Apdu/SecurityDataObjectCommands.h"
#include "Terminal/Card/Action.h"
#include "Terminal/Card/AppletStatus.h"
#include "Terminal/Card/AppletVersion.h"
#include "Terminal/Card/Card.h"
#include "Terminal/Card/CardManager.h"
#include "Terminal/Card/CertificatesVersion.h"
#include "Terminal/Card/DiffieHellman.h"
#include "Terminal/Card/File.h"
#include "Terminal/Card/FileCardInfo.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/FilePicture.h"
#include "Terminal/Card/FileSerialNumber.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Card/PublicKey.h"
#include "Terminal/Card/SecretKey.h"
#include "Terminal/Card/SecurityEnvironment.h"
#include "Terminal/Card/SmartObjectCollection.h"
#include "Terminal/Card/Version.h"
#include "Terminal/Profiles/ProfileActions.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// Where the two card generations' tables differ.
struct ActionTableLayout {
    // Read only while the table is built: RegisterActionTable copies these strings into its own
    // locals, so the pointers need not outlive that call.
    const char* privateKeyClass;        // "BF90" first generation, "BF92" second
    const char* publicKeyClass;         // "BFA0" first generation, "BFA2" second
    std::int32_t certificateGeneration; // the generation the certificate records carry
};

// Names one row of the table for the registering profile.
template <Action A, typename T>
struct ActionRow {
    // A row object carries no data. add tells rows apart by their template arguments alone, taking
    // the action from here and the record type from Type.
    static constexpr Action action = A;
    using Type = T;
};

// Registers the 48 action functions of a profile base, in table order, with
// `add(ActionRow<A, T>{}, function)`, which the profile forwards to its own
// Card::Register. Each function holds only its card, which is also the
// command handler of everything it sends; Card::Execute holds the card for
// the whole function, so the SELECT and READ BINARY of one file, or the five
// files of the certificate collection, reach the card undisturbed.
//
// Beyond the plain identifier rules, a missing object is refused wherever a
// function would hand it to a command function, and the Delete functions of
// the records refuse an empty identifier: an empty path would select and
// delete the current folder.
template <typename Add>
void RegisterActionTable(Card& card, const ActionTableLayout& layout, Add add)
{
    namespace P = ProfileActions;
    // Every function captures this raw pointer and nothing here keeps the card alive, so the card
    // must outlive every function the profile registers.
    Card* const self = &card;
    // Copied into locals so the lambdas below capture two strings and a number by value, rather
    // than the layout, which may be gone once registration returns.
    const std::string privateKeyClass = layout.privateKeyClass;
    const std::string publicKeyClass = layout.publicKeyClass;
    const std::int32_t certificateGeneration = layout.certificateGeneration;

    // 1-3
    add(ActionRow<Action::Get, CardManager>{}, [self](const std::string& id) {
        // Takes no identifier. The manager is built on the card with an empty identifier of its
        // own.
        P::RequireEmptyIdentifier(id);
        return std::make_shared<CardManager>(*self, std::string());
    });
    add(ActionRow<Action::Get, AppletVersion>{}, [self](const std::string& id) {
        P::RequireEmptyIdentifier(id);
        // Built with an empty identifier and then filled from GetAppletVersion on the card, so the
        // value is fetched each time the function runs, not once at registration.
        auto version = std::make_shared<AppletVersion>(std::string());
        version->SetValue(GetAppletVersion(*self));
        return version;
    });
    add(ActionRow<Action::Get, AppletStatus>{}, [self](const std::string& id) {
        P::RequireEmptyIdentifier(id);
        return std::make_shared<AppletStatus>(*self, std::string());
    });

    // 4-7 File
    add(ActionRow<Action::Create, File>{}, [self](std::shared_ptr<File> file) {
        P::RequireObject(file.get(), "Invalid File pointer.");
        CreateFile(*self, file);
    });
    add(ActionRow<Action::Get, File>{}, [self](const std::string& id) {
        P::RequireIdentifier(id);
        return ReadFile(*self, id, ReadType::Binary, true);
    });
    add(ActionRow<Action::Update, File>{}, [self](std::shared_ptr<File> file) {
        P::RequireObject(file.get(), "Invalid File pointer.");
        UpdateFile(*self, file);
    });
    add(ActionRow<Action::Delete, File>{}, [self](const std::string& id) {
        P::RequireIdentifier(id);
        DeleteFile(*self, id);
    });

    // 8-10 Pin
    add(ActionRow<Action::Create, Pin>{}, [self](std::shared_ptr<Pin> pin) {
        P::RequireObject(pin.get(), "Invalid Pin pointer.");
        CreatePin(*self, pin);
    });
    add(ActionRow<Action::Get, Pin>{}, [self](const std::string& id) {
        P::RequireIdentifier(id);
        return GetPin(*self, id);
    });
    add(ActionRow<Action::Update, Pin>{}, [self](std::shared_ptr<Pin> pin) {
        P::RequireObject(pin.get(), "Invalid Pin pointer.");
        UpdatePin(*self, pin);
    });

    // 11-13 PublicKey
    add(ActionRow<Action::Create, PublicKey>{}, [self](std::shared_ptr<PublicKey> key) {
        P::RequireObject(key.get(), "Invalid PublicKey pointer.");
        CreatePublicKey(*self, key);
    });
    add(ActionRow<Action::Get, PublicKey>{}, [self, publicKeyClass](const std::string& id) {
        P::RequireIdentifier(id);
        // The identifier is appended to the generation's public-key class. For example, identifier
        // 01 asks for BFA201 under a second-generation layout and for BFA001 under a
        // first-generation one.
        return GetPublicKey(*self, publicKeyClass + id);
    });
    add(ActionRow<Action::Update, PublicKey>{}, [self](std::shared_ptr<PublicKey> key) {
        P::RequireObject(key.get(), "Invalid PublicKey pointer.");
        UpdatePublicKey(*self, key);
    });

    // 14-16 PrivateKey
    add(ActionRow<Action::Create, PrivateKey>{}, [self](std::shared_ptr<PrivateKey> key) {
        P::RequireObject(key.get(), "Invalid PrivateKey pointer.");
        CreatePrivateKey(*self, key);
    });
    add(ActionRow<Action::Get, PrivateKey>{}, [self, privateKeyClass](const std::string& id) {
        P::RequireIdentifier(id);
        // The same prefixing uses the private-key class: identifier 01 becomes BF9001 on the first
        // generation and BF9201 on the second.
        return GetPrivateKey(*self, privateKeyClass + id);
    });
    add(ActionRow<Action::Update, PrivateKey>{}, [self](std::shared_ptr<PrivateKey> key) {
        P::RequireObject(key.get(), "Invalid PrivateKey pointer.");
        UpdatePrivateKey(*self, key);
    });

    // 17-19 DiffieHellman
    add(ActionRow<Action::Create, DiffieHellman>{}, [self](std::shared_ptr<DiffieHellman> object) {
        P::RequireObject(object.get(), "Invalid DiffieHellman pointer.");
        CreateDiffieHellman(*self, object);
    });
    add(ActionRow<Action::Get, DiffieHellman>{}, [self](const std::string& id) {
        P::RequireIdentifier(id);
        return GetDiffieHellman(*self, id);
    });
    add(ActionRow<Action::Update, DiffieHellman>{}, [self](std::shared_ptr<DiffieHellman> object) {
        P::RequireObject(object.get(), "Invalid DiffieHellman pointer.");
        UpdateDiffieHellman(*self, object);
    });

    // 20-22 SecurityEnvironment
    add(ActionRow<Action::Create, SecurityEnvironment>{}, [self](std::shared_ptr<SecurityEnvironment> environment) {
        P::RequireObject(environment.get(), "Invalid SecurityEnvironment pointer.");
        CreateSecurityEnvironment(*self, environment);
    });
    add(ActionRow<Action::Get, SecurityEnvironment>{}, [self](const std::string& id) {
        P::RequireIdentifier(id);
        return GetSecurityEnvironment(*self, id);
    });
    add(ActionRow<Action::Update, SecurityEnvironment>{}, [self](std::shared_ptr<SecurityEnvironment> environment) {
        P::RequireObject(environment.get(), "Invalid SecurityEnvironment pointer.");
        UpdateSecurityEnvironment(*self, environment);
    });

    // 23-25 SecretKey
    add(ActionRow<Action::Create, SecretKey>{}, [self](std::shared_ptr<SecretKey> key) {
        P::RequireObject(key.get(), "Invalid SymmetricKey pointer.");
        CreateSymmetricKey(*self, key);
    });
    add(ActionRow<Action::Get, SecretKey>{}, [self](const std::string& id) {
        P::RequireIdentifier(id);
        return GetSymmetricKey(*self, id);
    });
    add(ActionRow<Action::Update, SecretKey>{}, [self](std::shared_ptr<SecretKey> key) {
        P::RequireObject(key.get(), "Invalid SymmetricKey pointer.");
        UpdateSymmetricKey(*self, key);
    });

    // 26-29 FileIdentity
    add(ActionRow<Action::Create, FileIdentity>{}, [self](std::shared_ptr<FileIdentity> record) {
        // The fixed identity path is enforced only on creation. Update below only requires a
        // record, and Delete takes whatever identifier RequireIdentifier accepts.
        P::RequireFixedName(record.get(), P::IdentityPath, "Invalid File pointer.");
        CreateFile(*self, record);
    });
    add(ActionRow<Action::Get, FileIdentity>{}, [self](const std::string& id) {
        // Requires an empty identifier, because ReadIdentity is given only the card and settles
        // the path itself.
        P::RequireEmptyIdentifier(id);
        return P::ReadIdentity(*self);
    });
    add(ActionRow<Action::Update, FileIdentity>{}, [self](std::shared_ptr<FileIdentity> record) {
        P::RequireObject(record.get(), "Invalid File pointer.");
        UpdateFile(*self, record);
    });
    add(ActionRow<Action::Delete, FileIdentity>{}, [self](const std::string& id) {
        P::RequireIdentifier(id);
        DeleteFile(*self, id);
    });

    // 30-34 FilePicture
    add(ActionRow<Action::Create, FilePicture>{}, [self](std::shared_ptr<FilePicture> record) {
        P::RequireFixedName(record.get(), P::PicturePath, "Invalid File pointer.");
        CreateFile(*self, record);
    });
    add(ActionRow<Action::Get, FilePicture>{}, [self](const std::string& id) {
        P::RequireEmptyIdentifier(id);
        return P::ReadPicture(*self);
    });
    // Registered under Action::Unknown. With an empty identifier, it returns whether a file exists
    // at the fixed picture path.
    add(ActionRow<Action::Unknown, FilePicture>{}, [self](const std::string& id) {
        P::RequireEmptyIdentifier(id);
        return FileExists(*self, P::PicturePath);
    });
    add(ActionRow<Action::Update, FilePicture>{}, [self](std::shared_ptr<FilePicture> record) {
        P::RequireObject(record.get(), "Invalid File pointer.");
        UpdateFile(*self, record);
    });
    add(ActionRow<Action::Delete, FilePicture>{}, [self](const std::string& id) {
        P::RequireIdentifier(id);
        DeleteFile(*self, id);
    });

    // 35-38 FileSerialNumber
    add(ActionRow<Action::Create, FileSerialNumber>{}, [self](std::shared_ptr<FileSerialNumber> record) {
        // As with the identity record, the fixed serial number path is checked only here, on
        // creation.
        P::RequireFixedName(record.get(), P::SerialNumberPath, "Invalid File pointer.");
        CreateFile(*self, record);
    });
    add(ActionRow<Action::Get, FileSerialNumber>{}, [self](const std::string& id) {
        P::RequireEmptyIdentifier(id);
        return P::ReadSerialNumber(*self);
    });
    add(ActionRow<Action::Update, FileSerialNumber>{}, [self](std::shared_ptr<FileSerialNumber> record) {
        P::RequireObject(record.get(), "Invalid File pointer.");
        UpdateFile(*self, record);
    });
    add(ActionRow<Action::Delete, FileSerialNumber>{}, [self](const std::string& id) {
        P::RequireIdentifier(id);
        DeleteFile(*self, id);
    });

    // 39-42 FileCardInfo
    add(ActionRow<Action::Create, FileCardInfo>{}, [self](std::shared_ptr<FileCardInfo> record) {
        P::RequireFixedName(record.get(), P::CardInfoPath, "Invalid File pointer.");
        CreateFile(*self, record);
    });
    add(ActionRow<Action::Get, FileCardInfo>{}, [self](const std::string& id) {
        P::RequireEmptyIdentifier(id);
        return P::ReadCardInfo(*self);
    });
    add(ActionRow<Action::Update, FileCardInfo>{}, [self](std::shared_ptr<FileCardInfo> record) {
        P::RequireObject(record.get(), "Invalid File pointer.");
        UpdateFile(*self, record);
    });
    add(ActionRow<Action::Delete, FileCardInfo>{}, [self](const std::string& id) {
        P::RequireIdentifier(id);
        DeleteFile(*self, id);
    });

    // 43-48 FileCertificate, the collection and the certificates version
    add(ActionRow<Action::Create, FileCertificate>{}, [self](std::shared_ptr<FileCertificate> record) {
        // Unlike the other record types, creation asks only for a non-null record and no fixed
        // name, since certificates are addressed by identifier in the Get row below.
        P::RequireObject(record.get(), "Invalid File pointer.");
        CreateFile(*self, record);
    });
    add(ActionRow<Action::Get, FileCertificate>{}, [self, certificateGeneration](const std::string& id) {
        P::RequireIdentifier(id);
        // Reads one certificate by identifier. The collection row below passes the same generation
        // value, so single and collected records agree.
        return P::ReadCertificate(*self, id, certificateGeneration);
    });
    add(ActionRow<Action::Get, SmartObjectCollection<FileCertificate>>{},
        [self, certificateGeneration](const std::string& id) {
            P::RequireEmptyIdentifier(id);
            // The collection has no identifier of its own: ReadCertificates is given only the card
            // and the generation.
            return P::ReadCertificates(*self, certificateGeneration);
        });
    add(ActionRow<Action::Update, FileCertificate>{}, [self](std::shared_ptr<FileCertificate> record) {
        P::RequireObject(record.get(), "Invalid File pointer.");
        UpdateFile(*self, record);
    });
    add(ActionRow<Action::Delete, FileCertificate>{}, [self](const std::string& id) {
        P::RequireIdentifier(id);
        DeleteFile(*self, id);
    });
    add(ActionRow<Action::Get, CertificatesVersion>{}, [self](const std::string& id) {
        P::RequireEmptyIdentifier(id);
        // Only a Get row exists for the certificates version: this table registers no Create,
        // Update or Delete function for it.
        return P::ReadCertificatesVersion(*self);
    });
}

} // namespace Dov::Ziruvorozo::Terminal
