#pragma once

#include "tests/vcard/CardTlv.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace Dov::Ziruvorozo::Terminal::Vcard {

using KeyHandle = std::shared_ptr<EVP_PKEY>;

// File descriptor bytes of the card's FCP (tag 82).
constexpr std::uint8_t kTransparentEf = 0x01;
constexpr std::uint8_t kDedicatedFile = 0x38;

// One node of the card's file tree. A folder has children; an elementary file
// has a body whose length is the file size (bodies are zero-filled).
struct CardFile {
    std::uint16_t fid = 0;
    std::uint8_t descriptor = kTransparentEf;
    std::uint8_t sfi = 0;
    Bytes accessRules; // FCP A1/8C, kept as given; the card does not enforce them
    Bytes body;
    std::vector<CardFile> children;

    bool IsFolder() const { return descriptor == kDedicatedFile; }
};

struct CardPin {
    std::uint8_t ref = 0;
    Bytes value;
    std::uint8_t maxTries = 3;
    std::uint8_t remainingTries = 3;
    std::uint8_t minLength = 0; // 0: no length rule
    std::uint8_t maxLength = 0;
    Bytes accessRules;
    std::uint8_t proprietary[3] = {1, 2, 1};
    std::uint16_t maxUsage = 0xFF00;
    std::uint16_t remainingUsage = 0xFF00;
};

struct CardPrivateKey {
    std::uint8_t ref = 0;
    KeyHandle key;               // empty while only created, not yet loaded
    std::uint16_t keySize = 0;   // bytes: 256 for RSA-2048, 32 for P-256
    std::uint8_t nonRepudiation = 0;
    Bytes accessRules;
    std::optional<std::uint8_t> guardPin; // falls back to CardImage::keyGuards
    std::optional<std::uint8_t> contentFlag;
    Bytes p, q, qInv, dp, dq;    // RSA components written by PUT DATA, until the key is built
};

struct CardPublicKey {
    std::uint8_t ref = 0;
    KeyHandle key;
    std::uint16_t keySize = 0;
    Bytes accessRules;
    std::optional<std::uint8_t> contentFlag;
    std::optional<Bytes> holderReference;
    std::optional<Bytes> holderAuthorization;
    Bytes modulus, exponent;     // RSA components written by PUT DATA, until the key is built
};

// Any other security data object (symmetric keys, Diffie-Hellman parameters,
// security environments): its sub-templates as written by PUT DATA.
struct CardSdo {
    std::uint32_t tag = 0; // class and reference, e.g. 0xBFFB07
    std::vector<Tlv> templates;
};

// A symmetric channel key of the card: its encryption key and its MAC key.
struct ChannelKeyPair {
    Bytes enc;
    Bytes mac;
};

// A Java Card package as the chip's card manager keeps it once loaded.
struct ChipPackage {
    Bytes aid;
    std::vector<Bytes> applets; // the executable modules its Applet component declares
};

// The chip beneath the applet, for a card that starts before its applet
// exists: what its boot loader holds and what its card manager has loaded
// and installed. Blocks of the boot loader's memory are kept as written.
struct ChipState {
    Bytes transportKey;                   // the data of the root applet's SELECT
    std::array<Bytes, 3> cardManagerKeys; // 16 bytes each; empty until written
    // Answer-to-reset settings: a count byte and a 15-byte area each; empty
    // until written (the chip answers with its factory ATR's bytes until then).
    Bytes coldIo, warmIo, coldHistorical, warmHistorical;
    bool isProtected = false; // the chip's system starts at the next reset
    bool fused = false;       // the boot loader is closed for good
    Bytes appletPackage;      // the package whose applet the chip runs
    std::vector<ChipPackage> packages;
    Bytes instance;           // the applet instance's AID; empty until installed
    Bytes instancePrivileges;
    bool cardManagerDisabled = false;

    const ChipPackage* FindPackage(const Bytes& aid) const;
};

// Everything a virtual card knows; the core works on one of these and a
// snapshot of it can be written back as an image.
struct CardImage {
    std::string name;
    Bytes atr;
    Bytes uid;
    int generation = 1;
    std::uint8_t appletStatus = 4;
    std::vector<std::uint16_t> appletVersion{1, 0, 0, 0};
    std::string appletVersionText;
    std::vector<Bytes> applications; // AIDs that SELECT by name accepts
    CardFile mf{0x3F00, kDedicatedFile, 0, {}, {}, {}};
    std::map<std::uint8_t, CardPin> pins;
    std::map<std::uint8_t, CardPrivateKey> privateKeys;
    std::map<std::uint8_t, CardPublicKey> publicKeys;
    std::map<std::uint32_t, CardSdo> sdos;
    // Which PIN guards a key reference when the key does not say it itself.
    std::map<std::uint8_t, std::uint8_t> keyGuards;
    // Second-generation channel keys (AES, 16 or 32 bytes each) by key
    // reference. First-generation cards keep theirs in device-key objects.
    std::map<std::uint8_t, ChannelKeyPair> channelKeys;
    // Bytes the card has for the bodies of its files; CREATE FILE of a file
    // that does not fit is refused with 6A84. Unset: no limit.
    std::optional<std::size_t> memory;
    // Present on a chip image (a chip before its applet exists). While the
    // applet is not installed (status 0), the files, PINs and keys of the
    // image are what the applet's installation lays out.
    std::optional<ChipState> chip;

    std::uint16_t PrivateKeyClass() const { return generation >= 2 ? 0xBF92 : 0xBF90; }
    std::uint16_t PublicKeyClass() const { return generation >= 2 ? 0xBFA2 : 0xBFA0; }
    // The PIN that must be verified before the private key `ref` may be used.
    std::optional<std::uint8_t> GuardOf(std::uint8_t ref) const;

    // The channel key that MUTUAL AUTHENTICATE uses under a key reference:
    // on the first generation the device-key object BF8A<ref> (template A2:
    // 91 encryption key, 90 MAC key, as PUT DATA writes them), on the second
    // the entry of `channelKeys`. nullopt when the card holds none.
    std::optional<ChannelKeyPair> ChannelKeysOf(std::uint8_t ref) const;
    // Stores a channel key where ChannelKeysOf finds it; on the first
    // generation a missing device-key object is created with the attributes
    // that the blank-card configuration gives it.
    void SetChannelKeys(std::uint8_t ref, const ChannelKeyPair& keys);

    // Adds a file below the folder at `parentPath` (hex, "" for the MF);
    // returns the new node. Throws std::invalid_argument for a missing parent
    // or a duplicate identifier.
    CardFile& AddFile(const std::string& parentPath, CardFile file);
    // Finds a file by its hex path below the MF ("CD00CD01"); nullptr if absent.
    const CardFile* FindFile(const std::string& path) const;
    // Bytes that the bodies of all elementary files take.
    std::size_t FileBytes() const;
};

// JSON card images. Throws std::runtime_error with the reason on a bad image.
CardImage LoadCardImage(const std::string& path);
CardImage ParseCardImage(const std::string& json);
std::string SerializeCardImage(const CardImage& image);
void SaveCardImage(const CardImage& image, const std::string& path);

// Hex helpers of the card (upper-case digits).
std::string HexOf(const Bytes& data);
Bytes BytesOfHex(const std::string& hex); // throws std::invalid_argument

// PEM text of a key (private when it has one) and back.
std::string KeyToPem(const KeyHandle& key);
KeyHandle KeyFromPem(const std::string& pem);

} // namespace Dov::Ziruvorozo::Terminal::Vcard
