#pragma once

#include "Terminal/Profiles/Configuration/CardLayout.h"
#include "Terminal/Profiles/Configuration/ConfigurationFrame.h"
#include "Terminal/Profiles/Configuration/JobCheck.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {

class FileCertificate;
class Pin;
class PrivateKey;
class SecretKey;

namespace Configuration {

// Steps that several families take the same way, each in two halves: the
// preparation (in memory, with its "Prepare ..." lines and its checks) and
// the writing (inside the frame's Write).

// The PKCS#15 files of the eID and health cards, from EF.CIAInfo to EF.DCOD.
struct Pkcs15Contents {
    const char* ciaInfo;
    const char* od;
    const char* aod;
    const char* prkd;
    const char* skd;
    const char* cd;
    const char* dcod;
    std::uint8_t ciaInfoShortFileIdentifier;
    std::uint8_t odShortFileIdentifier;
};

struct Pkcs15Files {
    std::shared_ptr<File> ciaInfo, od, aod, prkd, skd, cd, dcod;
};

Pkcs15Files PreparePkcs15Files(ConfigurationFrame& frame, const Pkcs15Contents& contents);
// Each created and written; EF.DCOD under its own lines.
void WritePkcs15Files(ConfigurationFrame& frame, const Pkcs15Files& files);

// A certificate file of a family: the job type it takes, its path and label.
struct CertificateSlot {
    int type;
    const char* path;
    const char* label;
};

// One file per slot, in the slots' order: the job's certificate of the
// slot's type (announced, checked to fit), else an empty file. A size given
// is the files' fixed size; without one each is sized to its certificate.
std::vector<std::shared_ptr<FileCertificate>> PrepareCertificates(ConfigurationFrame& frame,
                                                                  const std::vector<CertificateEntry>& entries,
                                                                  const std::vector<CertificateSlot>& slots,
                                                                  const char* rules,
                                                                  std::optional<std::uint16_t> fixedSize);

// The holder PIN (the job's, or drawn at random), the signature PIN and the
// PUK, drawn in this order, as the eID and Sor cards carry them.
struct HolderPins {
    std::shared_ptr<Pin> holder;
    bool holderFromJob;
    std::shared_ptr<Pin> signature;
    std::shared_ptr<Pin> unblocking;
};

HolderPins PrepareHolderPins(Card& card, const std::vector<PinEntry>& pins);
// A holder PIN the job gives is announced; one drawn here is not.
void WriteHolderPins(ConfigurationFrame& frame, const HolderPins& pins);

// The job's RSA keys of the eID and Sor cards (type 1 authentication, type 2
// signature), in the job's order, loaded and checked.
struct JobPrivateKey {
    std::string label;
    std::shared_ptr<PrivateKey> key;
};

std::vector<JobPrivateKey> PrepareJobPrivateKeys(Card& card, const std::vector<AsymmetricKeyEntry>& keys);
// Each created under its label, then written under "Personalize SDO.PrK* object.".
void WriteJobPrivateKeys(ConfigurationFrame& frame, const std::vector<JobPrivateKey>& keys);

// SDO.DevAdmin from the job's symmetric key, or none when the job has none.
std::shared_ptr<SecretKey> PrepareJobDevAdmin(Card& card, const std::vector<SymmetricKeyEntry>& keys);

// SDO.DevPerso, SDO.DevUser and, when there is one, SDO.DevAdmin, each
// created and written.
void WriteDeviceKeys(ConfigurationFrame& frame, const std::shared_ptr<SecretKey>& devPerso,
                     const std::shared_ptr<SecretKey>& devUser, const std::shared_ptr<SecretKey>& devAdmin);

} // namespace Configuration
} // namespace Dov::Ziruvorozo::Terminal
