/*
 * Writes and reads the card's security data objects: PINs, private, public and symmetric keys,
 * Diffie-Hellman parameters and security environments. Each Create sends a PUT DATA template 70 {
 * <class><name> { A0 ... } } with the object's description and access rules. Each Update sends the
 * content template, and only when at least one optional part is set. Each Get holds the card lock
 * across its GET DATA calls and reads the answers through Answer, which looks up tag paths below
 * 70/<object tag>. Objects that are read back get UsageUnlimited for both usage arguments.
 */
#include "Terminal/Apdu/SecurityDataObjectCommands.h"
#include "Terminal/Apdu/BerTlvObject.h"
#include "Terminal/Apdu/StatusWords.h"
#include "Terminal/Card/CardLock.h"
#include "Terminal/Card/DiffieHellman.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Card/PublicKey.h"
#include "Terminal/Card/SecretWipe.h"
#include "Terminal/Card/SecretKey.h"
#include "Terminal/Card/SecurityEnvironment.h"
#include "Terminal/Foundation/TerminalException.h"

#include <optional>
#include <utility>

namespace Dov::Ziruvorozo::Terminal {

namespace {

// Every Get passes this value for both usage arguments, since no usage value is read from the
// answers.
constexpr std::uint16_t UsageUnlimited = 0xFF00;

// Largest encoding a BerTlvObject produces.
constexpr std::size_t MaxTemplate = 0xFFFF;

void CloseAll(BerTlvObject& tlv)
{
    // Closes every open template from the innermost out, so a fill function may leave its own
    // templates open.
    while (!tlv.openPositions.empty())
        tlv.closeTLV();
}

// Builds 70 { <object tag> { what `fill` adds } } and sends it in one PUT
// DATA, whose answer is dropped. Templates carry PIN values and key parts: the
// template's buffer is reserved whole so it never moves and leaves no copy
// behind, and both buffers are wiped afterwards.
template <typename Fill>
void PutTemplate(ICommandHandler& handler, const std::string& objectTag, Fill fill)
{
    // P1-P2 3FFF addresses the current DF.
    ApduCommand command = MakeApdu(0x00, 0xDB, 0x3F, 0xFF);
    BerTlvObject tlv;
    // Reserved before anything is added, so later additions never reallocate and leave an unwiped
    // copy.
    tlv.data.reserve(MaxTemplate);
    const WipeOnExit wipeTemplate(tlv.data);
    const WipeOnExit wipeCommand(command.data);
    tlv.AddTL("70");
    tlv.AddTL(objectTag);
    fill(tlv);
    CloseAll(tlv);
    // Copied into the command's own buffer; both buffers are wiped when the function exits.
    command.data = tlv.data;
    handler.Send(command);
}

bytes Word(std::uint16_t value)
{
    // Big-endian: 0xFF00 gives FF 00.
    return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

template <typename T>
void Require(const std::shared_ptr<T>& object, const char* message)
{
    if (!object)
        throw TerminalException(ErrorCode::InvalidArgument, message);
}

void AddIfPresent(BerTlvObject& tlv, const char* tag, const std::optional<bytes>& value)
{
    // An absent optional adds no tag at all.
    if (value)
        tlv.AddTLV(tag, *value);
}

void AddIfPresent(BerTlvObject& tlv, const char* tag, const std::optional<std::uint8_t>& value)
{
    if (value)
        tlv.AddTLV(tag, *value);
}

void AddAccessRules(BerTlvObject& tlv, const bytes& accessRules)
{
    // Access rules go inside A1 as object 8C, the same layout CreateFile uses.
    tlv.AddTL("A1");
    tlv.AddTLV("8C", accessRules);
    tlv.closeTLV();
}

// A Get answer read by paths below "70/<object tag>/".
class Answer {
public:
    // The object tag "BF8101" gives the prefix "70/BF8101/".
    Answer(bytes data, std::string objectTag) : prefix("70/" + std::move(objectTag) + "/")
    {
        tlv.data = std::move(data);
    }

    bytes Bytes(const std::string& path) const { return tlv.BerTlvGetVector(prefix + path); }

    std::uint8_t Byte(const std::string& path) const
    {
        const bytes value = Bytes(path);
        // An absent object reads as 0.
        return value.empty() ? 0 : value[0];
    }

    std::uint16_t Word(const std::string& path) const
    {
        const bytes value = Bytes(path);
        if (value.empty())
            return 0;
        if (value.size() == 1)
            return value[0];
        // Two bytes are read big-endian; one byte is taken as it is; a longer value uses only its
        // first two bytes.
        return static_cast<std::uint16_t>(value[0] << 8 | value[1]);
    }

    std::optional<std::uint8_t> Flag(const std::string& path) const
    {
        const bytes value = Bytes(path);
        if (value.empty())
            return std::nullopt;
        // Unlike Byte, this tells an absent object apart from a zero value.
        return value[0];
    }

private:
    BerTlvObject tlv;
    std::string prefix;
};

void RequireName(const std::string& name)
{
    if (name.empty())
        throw TerminalException(ErrorCode::InvalidArgument, "Empty identifier is not allowed.");
}

// Keys are asked for with their class in front ("BF9001"); the object keeps the reference.
std::string KeyReference(const std::string& name)
{
    if (name.size() < 2)
        throw TerminalException(ErrorCode::InvalidArgument, "Empty identifier is not allowed.");
    // "BF9001" gives the reference "01".
    return name.substr(name.size() - 2);
}

} // namespace

bytes GetSecurityDataObject(ICommandHandler& handler, const std::string& headerList)
{
    // The header list is hex text converted to bytes. The status word is not examined here.
    return handler.Send(MakeApdu(0x00, 0xCB, 0x3F, 0xFF, ToByteVector(headerList, Encoding::Hex))).data;
}

// ---- PIN ----

void CreatePin(ICommandHandler& handler, std::shared_ptr<Pin> pin)
{
    Require(pin, "Invalid Pin pointer.");
    // CloseAll ends A5, A0, the object tag and 70, so the fill leaves A5 open.
    PutTemplate(handler, "BF81" + pin->GetName(), [&](BerTlvObject& t) {
        t.AddTL("A0");
        t.AddTLV("9A", pin->GetMaxTries());
        t.AddTLV("9B", pin->GetRemTries());
        t.AddTLV("9C", Word(pin->GetMaxUsage()));
        t.AddTLV("9D", Word(pin->GetRemUsage()));
        AddAccessRules(t, pin->GetAccessRules());
        t.AddTL("A5");
        t.AddTLV("01", pin->GetProprietary01());
        t.AddTLV("02", pin->GetProprietary02());
        t.AddTLV("03", pin->GetProprietary03());
    });
}

void UpdatePin(ICommandHandler& handler, std::shared_ptr<Pin> pin)
{
    Require(pin, "Invalid Pin pointer.");
    // With none of the three parts set, nothing is sent.
    if (!pin->GetMaxLength() && !pin->GetMinLength() && !pin->GetValue())
        return;
    PutTemplate(handler, "BF81" + pin->GetName(), [&](BerTlvObject& t) {
        t.AddTL("7F41");
        AddIfPresent(t, "80", pin->GetMaxLength());
        AddIfPresent(t, "81", pin->GetMinLength());
        AddIfPresent(t, "82", pin->GetValue());
    });
}

std::shared_ptr<Pin> GetPin(ICommandHandler& handler, const std::string& name)
{
    // The answers of one object belong together: no other command in between.
    const CardLock lock(handler);
    RequireName(name);
    const std::string tag = "BF81" + name;
    // The first list is parsed for the A0 description and the second for the 7F41 lengths.
    const Answer first(GetSecurityDataObject(handler, "4D087006" + tag + "02A080"), tag);
    const Answer second(GetSecurityDataObject(handler, "4D087006" + tag + "037F4180"), tag);

    // The maximum and minimum lengths are set after construction from the second answer.
    auto pin = std::make_shared<Pin>(handler, name, first.Bytes("A0/A1/8C"), first.Byte("A0/9A"),
                                     first.Byte("A0/9B"), UsageUnlimited, UsageUnlimited);
    pin->SetProprietary01(first.Byte("A0/A5/01"));
    pin->SetProprietary02(first.Byte("A0/A5/02"));
    pin->SetProprietary03(first.Byte("A0/A5/03"));
    pin->SetMaxLength(second.Byte("7F41/80"));
    pin->SetMinLength(second.Byte("7F41/81"));
    return pin;
}

// ---- Private key ----

void CreatePrivateKey(ICommandHandler& handler, std::shared_ptr<PrivateKey> key)
{
    Require(key, "Invalid PrivateKey pointer.");
    PutTemplate(handler, "BF90" + key->GetName(), [&](BerTlvObject& t) {
        t.AddTL("A0");
        t.AddTLV("9E", key->GetNonRepudiation());
        AddAccessRules(t, key->GetAccessRules());
        t.AddTLV("80", Word(static_cast<std::uint16_t>(key->GetKeySize())));
    });
}

void UpdatePrivateKey(ICommandHandler& handler, std::shared_ptr<PrivateKey> key)
{
    Require(key, "Invalid PrivateKey pointer.");
    if (!key->GetP() && !key->GetQ() && !key->GetQInv() && !key->GetDP() && !key->GetDQ() && !key->GetContentFlag())
        return;
    PutTemplate(handler, "BF90" + key->GetName(), [&](BerTlvObject& t) {
        t.AddTL("7F48");
        AddIfPresent(t, "92", key->GetP());
        AddIfPresent(t, "93", key->GetQ());
        AddIfPresent(t, "94", key->GetQInv());
        AddIfPresent(t, "95", key->GetDP());
        AddIfPresent(t, "96", key->GetDQ());
        AddIfPresent(t, "80", key->GetContentFlag());
    });
}

std::shared_ptr<PrivateKey> GetPrivateKey(ICommandHandler& handler, const std::string& name)
{
    const CardLock lock(handler);
    const std::string reference = KeyReference(name);
    // For keys the name already includes the class, so it is used directly as the object tag.
    const Answer first(GetSecurityDataObject(handler, "4D087006" + name + "02A080"), name);
    bytes content;
    try {
        content = GetSecurityDataObject(handler, "4D087006" + name + "037F4880");
    } catch (const TerminalException& e) {
        // No key content on the card yet: the key is still described.
        if (e.StatusWord() != StatusWords::ReferencedDataNotFound)
            throw;
    }
    const Answer second(std::move(content), name);

    // The key object takes the two-character reference, not the full name.
    auto key = std::make_shared<PrivateKey>(handler, reference, first.Bytes("A0/A1/8C"),
        static_cast<std::int16_t>(first.Word("A0/80")), first.Byte("A0/9E"), UsageUnlimited, UsageUnlimited);
    key->SetContentFlag(second.Flag("7F48/80"));
    return key;
}

// ---- Public key ----

void CreatePublicKey(ICommandHandler& handler, std::shared_ptr<PublicKey> key)
{
    Require(key, "Invalid PublicKey pointer.");
    PutTemplate(handler, "BFA0" + key->GetName(), [&](BerTlvObject& t) {
        t.AddTL("A0");
        t.AddTLV("80", Word(static_cast<std::uint16_t>(key->GetKeySize())));
        AddAccessRules(t, key->GetAccessRules());
    });
}

void UpdatePublicKey(ICommandHandler& handler, std::shared_ptr<PublicKey> key)
{
    Require(key, "Invalid PublicKey pointer.");
    if (!key->GetModulus() && !key->GetExponent() && !key->GetContentFlag() && !key->GetHolderReference()
        && !key->GetHolderAuthorization())
        return;
    PutTemplate(handler, "BFA0" + key->GetName(), [&](BerTlvObject& t) {
        t.AddTL("7F49");
        AddIfPresent(t, "81", key->GetModulus());
        AddIfPresent(t, "82", key->GetExponent());
        AddIfPresent(t, "80", key->GetContentFlag());
        AddIfPresent(t, "5F20", key->GetHolderReference());
        AddIfPresent(t, "5F4C", key->GetHolderAuthorization());
    });
}

std::shared_ptr<PublicKey> GetPublicKey(ICommandHandler& handler, const std::string& name)
{
    const CardLock lock(handler);
    const std::string reference = KeyReference(name);
    const Answer first(GetSecurityDataObject(handler, "4D087006" + name + "02A080"), name);
    const Answer second(GetSecurityDataObject(handler, "4D087006" + name + "037F4980"), name);

    auto key = std::make_shared<PublicKey>(handler, reference, first.Bytes("A0/A1/8C"),
        static_cast<std::int16_t>(first.Word("A0/80")), UsageUnlimited, UsageUnlimited);
    key->SetHolderReference(second.Bytes("7F49/5F20"));
    key->SetHolderAuthorization(second.Bytes("7F49/5F4C"));
    key->SetContentFlag(second.Flag("7F49/80"));

    // The class chooses the 7F49 layout: BFA0 reads the modulus and exponent, BFA2 reads the curve
    // parameters from 81 to 87, and any other class reads neither.
    const std::string keyClass = name.substr(0, 4);
    if (keyClass == "BFA0") {
        key->SetModulus(second.Bytes("7F49/81"));
        key->SetExponent(second.Bytes("7F49/82"));
    } else if (keyClass == "BFA2") {
        key->SetPrime(second.Bytes("7F49/81"));
        key->SetCoefficientA(second.Bytes("7F49/82"));
        key->SetCoefficientB(second.Bytes("7F49/83"));
        key->SetBasePoint(second.Bytes("7F49/84"));
        key->SetOrder(second.Bytes("7F49/85"));
        key->SetPublicPoint(second.Bytes("7F49/86"));
        key->SetCofactor(second.Bytes("7F49/87"));
    }
    return key;
}

// ---- Symmetric key ----

void CreateSymmetricKey(ICommandHandler& handler, std::shared_ptr<SecretKey> key)
{
    Require(key, "Invalid SymmetricKey pointer.");
    PutTemplate(handler, "BF8A" + key->GetName(), [&](BerTlvObject& t) {
        t.AddTL("A0");
        t.AddTLV("9A", key->GetMaxTries());
        t.AddTLV("9B", key->GetRemTries());
        AddAccessRules(t, key->GetAccessRules());
        t.AddTLV("80", Word(static_cast<std::uint16_t>(key->GetKeySize())));
    });
}

void UpdateSymmetricKey(ICommandHandler& handler, std::shared_ptr<SecretKey> key)
{
    Require(key, "Invalid SymmetricKey pointer.");
    if (!key->GetMacKey() && !key->GetEncKey() && !key->GetContentFlag())
        return;
    PutTemplate(handler, "BF8A" + key->GetName(), [&](BerTlvObject& t) {
        t.AddTL("A2");
        AddIfPresent(t, "90", key->GetMacKey());
        AddIfPresent(t, "91", key->GetEncKey());
        AddIfPresent(t, "80", key->GetContentFlag());
    });
}

std::shared_ptr<SecretKey> GetSymmetricKey(ICommandHandler& handler, const std::string& name)
{
    const CardLock lock(handler);
    RequireName(name);
    const std::string tag = "BF8A" + name;
    const Answer first(GetSecurityDataObject(handler, "4D087006" + tag + "02A080"), tag);
    // The card wants both lists asked; the key material of the second never leaves it.
    GetSecurityDataObject(handler, "4D087006" + tag + "02A280");
    return std::make_shared<SecretKey>(handler, name, first.Bytes("A0/A1/8C"),
        static_cast<std::int16_t>(first.Word("A0/80")), UsageUnlimited, UsageUnlimited);
}

// ---- Diffie-Hellman ----

void CreateDiffieHellman(ICommandHandler& handler, std::shared_ptr<DiffieHellman> dh)
{
    Require(dh, "Invalid DiffieHellman pointer.");
    PutTemplate(handler, "BFA1" + dh->GetName(), [&](BerTlvObject& t) {
        t.AddTL("A0");
        // A key size of 0 leaves out object 80 entirely.
        if (dh->GetKeySize() != 0)
            t.AddTLV("80", Word(static_cast<std::uint16_t>(dh->GetKeySize())));
        AddAccessRules(t, dh->GetAccessRules());
    });
}

void UpdateDiffieHellman(ICommandHandler& handler, std::shared_ptr<DiffieHellman> dh)
{
    Require(dh, "Invalid DiffieHellman pointer.");
    if (!dh->GetParam97() && !dh->GetParam98() && !dh->GetParam99())
        return;
    PutTemplate(handler, "BFA1" + dh->GetName(), [&](BerTlvObject& t) {
        t.AddTL("A3");
        AddIfPresent(t, "97", dh->GetParam97());
        AddIfPresent(t, "98", dh->GetParam98());
        AddIfPresent(t, "99", dh->GetParam99());
    });
}

std::shared_ptr<DiffieHellman> GetDiffieHellman(ICommandHandler& handler, const std::string& name)
{
    const CardLock lock(handler);
    RequireName(name);
    const std::string tag = "BFA1" + name;
    // The first list's lengths do not match its bytes; the card expects it so.
    const Answer first(GetSecurityDataObject(handler, "4D097007" + tag + "02A080"), tag);
    // Each parameter is requested with its own GET DATA and read from its own answer.
    const Answer p97(GetSecurityDataObject(handler, "4D0A7008" + tag + "04A3029700"), tag);
    const Answer p98(GetSecurityDataObject(handler, "4D0A7008" + tag + "04A3029800"), tag);
    const Answer p99(GetSecurityDataObject(handler, "4D0A7008" + tag + "04A3029900"), tag);

    auto dh = std::make_shared<DiffieHellman>(handler, name, first.Bytes("A0/A1/8C"), 0, 0, UsageUnlimited,
                                              UsageUnlimited);
    // The key size is set after construction rather than passed to the constructor.
    dh->SetKeySize(static_cast<std::int16_t>(first.Word("A0/80")));
    dh->SetParam97(p97.Bytes("A3/97"));
    dh->SetParam98(p98.Bytes("A3/98"));
    dh->SetParam99(p99.Bytes("A3/99"));
    return dh;
}

// ---- Security environment ----

void CreateSecurityEnvironment(ICommandHandler& handler, std::shared_ptr<SecurityEnvironment> se)
{
    Require(se, "Invalid SecurityEnvironment pointer.");
    PutTemplate(handler, "BFFB" + se->GetName(), [&](BerTlvObject& t) {
        t.AddTL("A0");
        AddAccessRules(t, se->GetAccessRules());
        t.AddTL("A5");
        t.AddTLV("01", se->GetProprietary01());
    });
}

void UpdateSecurityEnvironment(ICommandHandler& handler, std::shared_ptr<SecurityEnvironment> se)
{
    Require(se, "Invalid SecurityEnvironment pointer.");
    // Without a template nothing is sent.
    if (!se->GetTemplate())
        return;
    // Object 7B sits directly under the object tag, with no A0 or other template around it.
    PutTemplate(handler, "BFFB" + se->GetName(), [&](BerTlvObject& t) { t.AddTLV("7B", *se->GetTemplate()); });
}

std::shared_ptr<SecurityEnvironment> GetSecurityEnvironment(ICommandHandler& handler, const std::string& name)
{
    const CardLock lock(handler);
    RequireName(name);
    const std::string tag = "BFFB" + name;
    const Answer first(GetSecurityDataObject(handler, "4D087006" + tag + "02A080"), tag);
    const Answer second(GetSecurityDataObject(handler, "4D087006" + tag + "027B80"), tag);

    auto se = std::make_shared<SecurityEnvironment>(handler, name, first.Bytes("A0/A1/8C"), first.Bytes("A0/A5/01"));
    // An absent 7B stores an empty template.
    se->SetTemplate(second.Bytes("7B"));
    return se;
}

} // namespace Dov::Ziruvorozo::Terminal
