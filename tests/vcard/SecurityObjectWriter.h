#pragma once

#include "tests/vcard/CardImage.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Vcard {

// What PUT DATA 00 DB 3F FF does to the card's security data objects. Each
// object of the command comes as its tag (class and reference, BF8102) and
// its templates: A0 creates the object with its control parameters, a
// content template writes into an existing one (7F41 PIN lengths and value,
// 7F48 private-key components, 7F49 public-key parts, A2 device keys,
// A3 Diffie-Hellman parameters, 7B a security environment's template).
//
// The writer works on copies of the card's objects; the card takes them
// only when every object of the command was accepted, so a refused command
// leaves the card as it was. Refusals: 6A89 creation of an object that
// exists, 6A88 content for an object that does not, 6A80 an unknown class,
// reference 00, a template or element the object does not take, or values
// that do not fit (lengths, key sizes, components that make no key,
// contents that are not BER).
class SecurityObjectWriter {
public:
    explicit SecurityObjectWriter(const CardImage& image);

    // One object of the command; returns the status word (9000 accepted).
    std::uint16_t Put(std::uint32_t tag, const std::vector<Tlv>& templates);
    // Hands the objects as accepted so far to `image`.
    void CommitTo(CardImage& image);
    // PINs whose value the accepted objects set: their verification is void.
    const std::set<std::uint8_t>& RevaluedPins() const { return revalued_; }

private:
    enum class Kind { Pin, PrivateKey, PublicKey, DeviceKey, DiffieHellman, Environment };

    bool KindOf(std::uint16_t cls, Kind& kind) const;
    bool Exists(Kind kind, std::uint32_t tag) const;
    std::uint16_t Create(Kind kind, std::uint32_t tag, const std::vector<Tlv>& control);
    std::uint16_t Write(Kind kind, std::uint32_t tag, const Tlv& content);
    std::uint16_t WritePin(CardPin& pin, const std::vector<Tlv>& parts);
    std::uint16_t WritePrivateKey(CardPrivateKey& key, const std::vector<Tlv>& parts);
    std::uint16_t WritePublicKey(CardPublicKey& key, const std::vector<Tlv>& parts);
    std::uint16_t WriteDeviceKey(CardSdo& sdo, const Tlv& content);

    std::uint16_t privateClass_;
    std::uint16_t publicClass_;
    std::map<std::uint8_t, CardPin> pins_;
    std::map<std::uint8_t, CardPrivateKey> privateKeys_;
    std::map<std::uint8_t, CardPublicKey> publicKeys_;
    std::map<std::uint32_t, CardSdo> sdos_;
    std::set<std::uint8_t> revalued_;
};

} // namespace Dov::Ziruvorozo::Terminal::Vcard
