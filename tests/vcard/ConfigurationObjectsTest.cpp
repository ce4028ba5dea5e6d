// The card's side of the security data objects of a blank-card
// configuration: PUT DATA creating and writing PINs, private and public keys,
// device keys, security environments and Diffie-Hellman objects as the card
// library lays them out; the refusals of a real card, each leaving the card
// as it was; and the applet's life cycle through the status command.
#include "tests/vcard/CardImageDifferences.h"
#include "tests/vcard/FamilyImages.h"
#include "tests/vcard/HostTemplates.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

using namespace Dov::Ziruvorozo::Terminal::Vcard;
using namespace Dov::Ziruvorozo::Terminal::Vcard::Testing;

namespace {

// Access rules the fixture and the tests create objects with. The same hex text is spliced into
// the expected GET DATA answers further down, so changing a rule here changes what those answers
// must hold.
constexpr const char* kPinChRule = "F3A7A7BCA6A6F3FFFFFFAEA7F3FFFFFFFFAD";
constexpr const char* kAuthKeyRule = "FBA6A6BAA6A6A6FBBABABABABAA7FBAEAEFFAEAEAD";
constexpr const char* kDeviceKeyRule = "ABFF03A6A6ABFF04FFA7ABFF05FFAD";
// Template written into security environment 07 and expected back byte for byte; the refusal list
// also sends it to environment 0F, which the fixture never creates.
constexpr const char* kSe7 = "A40980018C83010C9501C0A40A80019E5F4C0100950180";

// Bytes from OpenSSL's generator: device keys that differ on every run, and RSA components that
// cannot form a key.
Bytes Random(std::size_t n)
{
    Bytes out(n);
    RAND_bytes(out.data(), static_cast<int>(n));
    return out;
}

// An empty byte string for a null handle, so a missing key compares unequal to any real modulus
// instead of being dereferenced.
Bytes Modulus(const KeyHandle& key) { return key ? RsaParts(key)->modulus : Bytes{}; }

// RSA keys are slow to make: one of each size for the whole program.
const KeyHandle& Rsa2048()
{
    // Built on the first call and kept. The signing test verifies with the same handle it loaded
    // into the card, so both must come from here.
    static const KeyHandle key = GenerateRsa(2048);
    return key;
}

const KeyHandle& Rsa1024()
{
    static const KeyHandle key = GenerateRsa(1024);
    return key;
}

// A blank eID chip on which a configuration has created the card-holder PIN,
// private key 01 (2048 bits), public key 01, SDO.DevUser, SE#7 and a
// Diffie-Hellman object, none of them written yet.
const CardImage& WithObjects()
{
    // Built once by sending creation commands to a blank card rather than by filling a CardImage,
    // so the starting state is what the applet's own creation paths produce. Any status other than
    // 9000 throws, which fails every test using the fixture at once. Only creations are sent; the
    // values are left for the tests to write.
    static const CardImage image = [] {
        VirtualCard card(MakeBlankImage(CardFamily::DovEid));
        // The refusal cases rely on these references existing and on PIN 01, key 02, device key 0A
        // and environment 0F not existing. Device key 0C is created with a length of 16 bytes.
        for (const Bytes& put : {PinCreation(0x02, 6, 6, kPinChRule, {1, 2, 1}), PrivateKeyCreation(0x01, 0, kAuthKeyRule, 256),
                                 PublicKeyCreation(0x01, 256, "EBFFFFA6A6A6EBFFFFBABAA7EBFFFFAEAEAD"),
                                 DeviceKeyCreation(0x0C, kDeviceKeyRule, 16), EnvironmentCreation(0x07, BytesOfHex("0102030405")),
                                 SdoTemplate(0xBFA101, 0xA0, Rules("AABB"))})
            if (PutData(card, put).sw != 0x9000)
                throw std::runtime_error("fixture objects refused");
        // The image every test starts from, and the one the refusals are compared against.
        return card.Snapshot();
    }();
    return image;
}

// Each case starts a card from the fixture and checks the status word. It then requires
// CardImageDifferences between the fixture and the snapshot to be empty, printing the listed
// differences otherwise.
TEST(ConfigurationObjects, RefusedPutDataLeavesTheCardAsItWas)
{
    struct Case {
        const char* what;
        Bytes data;
        std::uint16_t sw;
    };
    // 128 bytes is half the fixture key's 256-byte length. That is short enough to be refused as a
    // public modulus, and it also serves as both keys for the missing device key.
    const Bytes half(128, 0x11);
    const Bytes components = PrivateKeyComponents(Rsa2048());
    // Index 2 is the last length byte of the first component, as the comment below shows. Raising
    // it to 0x81 and inserting a leading 01 makes p 129 bytes, one more than half the modulus; the
    // other components stay as generated.
    Bytes tooLong = components;
    tooLong[2] = 0x81; // p of 129 bytes: 92 81 81 01 ...
    tooLong.insert(tooLong.begin() + 3, 0x01);
    // The last two cases check that a command is all or nothing. Environment 09 is valid but PIN
    // 02 exists, so the answer is 6A89 and 09 must not appear. The PIN value is valid, but the
    // 7F48 template in the same object is refused, so the value must not be kept.
    const Case cases[] = {
        // Creation of what exists, writing of what does not.
        {"PIN that exists", PinCreation(0x02, 6, 6, kPinChRule, {1, 2, 1}), 0x6A89},
        {"private key that exists", PrivateKeyCreation(0x01, 0, kAuthKeyRule, 256), 0x6A89},
        {"device key that exists", DeviceKeyCreation(0x0C, kDeviceKeyRule, 16), 0x6A89},
        {"environment that exists", EnvironmentCreation(0x07, {0x03}), 0x6A89},
        {"Diffie-Hellman object that exists", SdoTemplate(0xBFA101, 0xA0, Rules("AA")), 0x6A89},
        {"value of a missing PIN", PinContent(0x01, 8, 6, Ascii("123456")), 0x6A88},
        {"components of a missing key", SdoTemplate(0xBF9002, 0x7F48, components), 0x6A88},
        {"template of a missing environment", EnvironmentContent(0x0F, BytesOfHex(kSe7)), 0x6A88},
        {"keys of a missing device key", DeviceKeyContent(0x0A, half, half), 0x6A88},
        // Objects the applet does not know.
        {"unknown class", SdoTemplate(0xBF9901, 0xA0, Rules("00")), 0x6A80},
        {"reference 00", PinCreation(0x00, 3, 3, kPinChRule, {1, 2, 1}), 0x6A80},
        {"second-generation key class", SdoTemplate(0xBF9201, 0xA0, Cat(Rules("00"), EncodeTlv(0x80, Word(32)))), 0x6A80},
        {"no object inside 70", EncodeTlv(0x70, {}), 0x6A80},
        {"object tag of two bytes", EncodeTlv(0x70, EncodeTlv(0x5F20, EncodeTlv(0xA0, {}))), 0x6A80},
        {"template that does not parse", EncodeTlv(0x70, EncodeTlv(0xBF8103, BytesOfHex("A00A9A01"))), 0x6A80},
        // PIN control parameters and content.
        {"PIN without tries", SdoTemplate(0xBF8103, 0xA0, Cat(EncodeTlv(0x9B, {3}), Rules("00"))), 0x6A80},
        {"PIN with sixteen tries", PinCreation(0x03, 16, 16, kPinChRule, {1, 2, 1}), 0x6A80},
        {"PIN with more tries left than tries", PinCreation(0x03, 3, 4, kPinChRule, {1, 2, 1}), 0x6A80},
        {"PIN without access rule", SdoTemplate(0xBF8103, 0xA0, EncodeTlv(0x9A, {3})), 0x6A80},
        {"PIN with a key element", SdoTemplate(0xBF8103, 0xA0, Cat(Cat(EncodeTlv(0x9A, {3}), Rules("00")), EncodeTlv(0x9E, {0}))),
         0x6A80},
        {"PIN value below the minimum length", PinContent(0x02, 8, 6, Ascii("12345")), 0x6A80},
        {"PIN value above the maximum length", PinContent(0x02, 8, 6, Ascii("123456789")), 0x6A80},
        {"PIN minimum above its maximum", PinContent(0x02, 6, 8, std::nullopt), 0x6A80},
        {"PIN length of two bytes", SdoTemplate(0xBF8102, 0x7F41, EncodeTlv(0x80, {0, 8})), 0x6A80},
        {"empty PIN value", PinContent(0x02, std::nullopt, std::nullopt, Bytes{}), 0x6A80},
        {"PIN content under the device-key template", SdoTemplate(0xBF8102, 0xA2, EncodeTlv(0x80, {8})), 0x6A80},
        // Keys.
        {"key length 0", PrivateKeyCreation(0x02, 0, kAuthKeyRule, 0), 0x6A80},
        {"key length beyond RSA-4096", PrivateKeyCreation(0x02, 0, kAuthKeyRule, 513), 0x6A80},
        {"private key component longer than half the modulus", SdoTemplate(0xBF9001, 0x7F48, tooLong), 0x6A80},
        {"components that make no key", SdoTemplate(0xBF9001, 0x7F48,
                                                     Cat(Cat(Cat(Cat(EncodeTlv(0x92, Random(128)), EncodeTlv(0x93, Random(128))),
                                                                 EncodeTlv(0x94, Random(128))),
                                                             EncodeTlv(0x95, Random(128))),
                                                         EncodeTlv(0x96, Random(128)))),
         0x6A80},
        {"key of another size", SdoTemplate(0xBF9001, 0x7F48, PrivateKeyComponents(Rsa1024())), 0x6A80},
        {"modulus shorter than the key length", SdoTemplate(0xBFA001, 0x7F49, Cat(EncodeTlv(0x81, half), EncodeTlv(0x82, {1, 0, 1}))),
         0x6A80},
        {"device key of 10 bytes", DeviceKeyCreation(0x0A, kDeviceKeyRule, 10), 0x6A80},
        {"MAC key shorter than the device key", DeviceKeyContent(0x0C, Bytes(8, 1), Bytes(16, 2)), 0x6A80},
        {"device key value under the PIN template", SdoTemplate(0xBF8A0C, 0x7F41, EncodeTlv(0x80, {8})), 0x6A80},
        // Environments and Diffie-Hellman objects.
        {"environment without creation bytes", SdoTemplate(0xBFFB08, 0xA0, Cat(Rules("83FF27"), EncodeTlv(0xA5, {}))), 0x6A80},
        {"environment template that is not BER", EnvironmentContent(0x07, BytesOfHex("A409800100")), 0x6A80},
        {"Diffie-Hellman parameter it does not take", SdoTemplate(0xBFA101, 0xA3, EncodeTlv(0x96, {1})), 0x6A80},
        // One command, two objects: the second refused, the first not kept.
        {"good creation then a refused one",
         EncodeTlv(0x70, Cat(EncodeTlv(0xBFFB09, EncodeTlv(0xA0, Cat(Rules("83FF2783FF2D"), EncodeTlv(0xA5, EncodeTlv(0x01, {4}))))),
                             EncodeTlv(0xBF8102, EncodeTlv(0xA0, Cat(EncodeTlv(0x9A, {3}), Rules("00")))))),
         0x6A89},
        {"good PIN value then a refused template in the same object",
         EncodeTlv(0x70, EncodeTlv(0xBF8102, Cat(EncodeTlv(0x7F41, Cat(EncodeTlv(0x80, {8}), EncodeTlv(0x82, Ascii("7654321")))),
                                                 EncodeTlv(0x7F48, EncodeTlv(0x92, {1}))))),
         0x6A80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new card for each case, so a change left by one case cannot cause or hide a failure in
        // the next.
        VirtualCard card(WithObjects());
        EXPECT_EQ(PutData(card, c.data).sw, c.sw);
        // The comparison covers the whole fixture, so a difference even in an object the command
        // did not name fails the case.
        const auto changes = CardImageDifferences(WithObjects(), card.Snapshot());
        EXPECT_TRUE(changes.empty()) << Joined(changes);
    }
}

TEST(ConfigurationObjects, PinIsCreatedAndWrittenAsTheConfigurationSendsIt)
{
    VirtualCard card(MakeBlankImage(CardFamily::DovEid));
    // Six tries with six left, so the wrong try below answers 63C5, five remaining.
    ASSERT_EQ(PutData(card, PinCreation(0x02, 6, 6, kPinChRule, {1, 2, 1})).sw, 0x9000);
    // Created but not written: no value answers yet.
    EXPECT_EQ(TxData(card, "00200002", Ascii("234567")).sw, 0x63C5);
    // The value's 6 bytes lie within the maximum of 8 and the minimum of 6 sent with it.
    ASSERT_EQ(PutData(card, PinContent(0x02, 8, 6, Ascii("234567"))).sw, 0x9000);

    // The A0 template reads back as the creation parameters with the access rule spliced in, so
    // the card keeps them as sent.
    EXPECT_EQ(GetData(card, "4D087006BF810202A080").data,
              SdoTemplate(0xBF8102, 0xA0, BytesOfHex("9A01069B01069C02FF009D02FF00" "A1148C12" + std::string(kPinChRule)
                                                    + "A509010101020102030101")));
    // The content template answers without the written value.
    EXPECT_EQ(GetData(card, "4D087006BF8102037F4180").data, SdoTemplate(0xBF8102, 0x7F41, BytesOfHex("800108810106")));
    // The wrong try above is forgotten with the new value.
    EXPECT_EQ(Tx(card, "0020000200").sw, 0x63C6);
    EXPECT_EQ(TxData(card, "00200002", Ascii("234567")).sw, 0x9000);

    // A new value voids the verification made with the old one.
    ASSERT_EQ(PutData(card, PinContent(0x02, std::nullopt, std::nullopt, Ascii("7654321"))).sw, 0x9000);
    EXPECT_EQ(Tx(card, "0020000200").sw, 0x63C6);
    EXPECT_EQ(TxData(card, "00200002", Ascii("7654321")).sw, 0x9000);
}

TEST(ConfigurationObjects, PrivateKeyLoadedFromItsComponentsSignsUnderItsPin)
{
    VirtualCard card(WithObjects());
    // The fixture's PIN has no value yet, so without this the verification below cannot succeed.
    ASSERT_EQ(PutData(card, PinContent(0x02, 8, 6, Ascii("234567"))).sw, 0x9000);
    // 2048-bit components do not fit one command: the library chains them.
    const Bytes put = SdoTemplate(0xBF9001, 0x7F48, PrivateKeyComponents(Rsa2048()));
    // The command is more than 255 bytes, so it cannot travel as one short APDU and the chained
    // path is what gets tested.
    ASSERT_GT(put.size(), 255u);
    ASSERT_EQ(PutData(card, put).sw, 0x9000);
    // Loading the components leaves the A0 template as it was created.
    EXPECT_EQ(GetData(card, "4D087006BF900102A080").data,
              SdoTemplate(0xBF9001, 0xA0, BytesOfHex("9E0100" "A1178C15" + std::string(kAuthKeyRule) + "80020100")));
    EXPECT_EQ(GetData(card, "4D087006BF9001037F4880").sw, 0x6A88); // the components never leave the card

    // A 19-byte header followed by 32 bytes of 0x5C, 51 bytes in all. The card must pad exactly
    // these bytes, since they are compared after recovery.
    const Bytes digestInfo = Cat(BytesOfHex("3031300D060960864801650304020105000420"), Bytes(32, 0x5C));
    // Sets the security environment before the first attempt, so the 6982 below comes from the
    // missing verification.
    ASSERT_EQ(TxData(card, "002241A4", BytesOfHex("800102840101")).sw, 0x9000);
    EXPECT_EQ(TxData(card, "00880000", digestInfo).sw, 0x6982); // key 01 waits for PIN 02
    ASSERT_EQ(TxData(card, "00200002", Ascii("234567")).sw, 0x9000);
    const auto signature = Exchange(card, "00880000", digestInfo);
    ASSERT_EQ(signature.sw, 0x9000);

    // verify_recover with PKCS#1 padding undoes the RSA operation and strips the padding. Equality
    // with digestInfo shows the card signed those bytes with the loaded key without hashing them
    // again.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(Rsa2048().get(), nullptr),
                                                                     EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_verify_recover_init(ctx.get()), 1);
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    // 256 bytes, the modulus size, is the most recovery can return; length then shrinks to what
    // was actually recovered.
    Bytes recovered(256);
    std::size_t length = recovered.size();
    ASSERT_EQ(EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &length, signature.data.data(), signature.data.size()), 1);
    recovered.resize(length);
    EXPECT_EQ(recovered, digestInfo);
}

TEST(ConfigurationObjects, KeyWrittenAgainReplacesTheFirstAndComponentsMayComeApart)
{
    // The Pel configuration loads a fixed key and then the job's key into the
    // same object; a card also takes the components over two commands.
    VirtualCard card(MakeBlankImage(CardFamily::PelCorporate));
    // A key length of 128 bytes, for a 1024-bit key.
    ASSERT_EQ(PutData(card, PrivateKeyCreation(0x01, 0, kAuthKeyRule, 128)).sw, 0x9000);
    const KeyHandle first = GenerateRsa(1024);
    ASSERT_EQ(PutData(card, SdoTemplate(0xBF9001, 0x7F48, PrivateKeyComponents(first))).sw, 0x9000);
    const auto firstImage = card.Snapshot();
    EXPECT_EQ(Modulus(firstImage.privateKeys.at(0x01).key), Modulus(first));

    // Components tagged 0x93 or lower go into the first command and the rest into the second,
    // splitting one complete key across two writes.
    const auto parts = *ParseTlvs(PrivateKeyComponents(Rsa1024()));
    Bytes p, rest;
    for (const auto& t : parts)
        AppendTlv(t.tag <= 0x93 ? p : rest, t.tag, t.value);
    ASSERT_EQ(PutData(card, SdoTemplate(0xBF9001, 0x7F48, p)).sw, 0x9000);
    // Exactly one difference after the first half: the components are held with key 01, but the
    // key is not replaced until the set is complete.
    EXPECT_EQ(CardImageDifferences(firstImage, card.Snapshot()), std::vector<std::string>{"private key 01 changed"});
    EXPECT_EQ(Modulus(card.Snapshot().privateKeys.at(0x01).key), Modulus(first)); // still the first key
    ASSERT_EQ(PutData(card, SdoTemplate(0xBF9001, 0x7F48, rest)).sw, 0x9000);
    EXPECT_EQ(Modulus(card.Snapshot().privateKeys.at(0x01).key), Modulus(Rsa1024()));
    // Pending components travel with the image.
    ASSERT_EQ(PutData(card, SdoTemplate(0xBF9001, 0x7F48, p)).sw, 0x9000);
    const auto saved = card.Snapshot();
    EXPECT_TRUE(CardImageDifferences(saved, ParseCardImage(SerializeCardImage(saved))).empty());
    EXPECT_EQ(ParseCardImage(SerializeCardImage(saved)).privateKeys.at(0x01).p, saved.privateKeys.at(0x01).p);
}

// Each object the fixture created is written, then read back. The public key returns whole, the
// device key only as its parameters, the environment as written, and the Diffie-Hellman elements
// one at a time.
TEST(ConfigurationObjects, PublicKeyDeviceKeyEnvironmentAndDiffieHellmanReadBack)
{
    VirtualCard card(WithObjects());
    const auto rsa = RsaParts(Rsa2048());
    ASSERT_EQ(PutData(card, SdoTemplate(0xBFA001, 0x7F49, Cat(EncodeTlv(0x81, rsa->modulus), EncodeTlv(0x82, rsa->exponent)))).sw,
              0x9000);
    const auto publicKey = GetData(card, "4D087006BFA001037F4980");
    ASSERT_EQ(publicKey.sw, 0x9000);
    EXPECT_EQ(publicKey.data, SdoTemplate(0xBFA001, 0x7F49, Cat(EncodeTlv(0x81, rsa->modulus), EncodeTlv(0x82, rsa->exponent))));

    const ChannelKeyPair keys{Random(16), Random(16)};
    ASSERT_EQ(PutData(card, DeviceKeyContent(0x0C, keys.mac, keys.enc)).sw, 0x9000);
    EXPECT_EQ(GetData(card, "4D087006BF8A0C02A080").data,
              SdoTemplate(0xBF8A0C, 0xA0, BytesOfHex("9A01009B0100A1118C0F" + std::string(kDeviceKeyRule) + "80020010")));
    EXPECT_EQ(GetData(card, "4D087006BF8A0C02A280").data, SdoTemplate(0xBF8A0C, 0xA2, {})); // the keys stay inside
    // The keys are checked through the snapshot, since GET DATA does not return them.
    const auto channelKey = card.Snapshot().ChannelKeysOf(0x0C);
    ASSERT_TRUE(channelKey);
    EXPECT_EQ(channelKey->enc, keys.enc);
    EXPECT_EQ(channelKey->mac, keys.mac);
    EXPECT_EQ(TxData(card, "0022C1A4", BytesOfHex("80018C83010C")).sw, 0x9000); // a channel may open under it

    ASSERT_EQ(PutData(card, EnvironmentContent(0x07, BytesOfHex(kSe7))).sw, 0x9000);
    EXPECT_EQ(GetData(card, "4D087006BFFB0702A080").data,
              SdoTemplate(0xBFFB07, 0xA0, BytesOfHex("A1088C0683FF2783FF2D" "A5070105" "0102030405")));
    EXPECT_EQ(GetData(card, "4D087006BFFB07027B80").data, EnvironmentContent(0x07, BytesOfHex(kSe7)));

    // Element 97 is written together with 99, then alone. Reading each back shows 97 replaced by 7
    // and 99 still 9, so a write updates the elements it carries and keeps the others.
    ASSERT_EQ(PutData(card, SdoTemplate(0xBFA101, 0xA3, Cat(EncodeTlv(0x97, {1}), EncodeTlv(0x99, {9})))).sw, 0x9000);
    ASSERT_EQ(PutData(card, SdoTemplate(0xBFA101, 0xA3, EncodeTlv(0x97, {7}))).sw, 0x9000);
    EXPECT_EQ(GetData(card, "4D0A7008BFA10104A3029700").data, SdoTemplate(0xBFA101, 0xA3, EncodeTlv(0x97, {7})));
    EXPECT_EQ(GetData(card, "4D0A7008BFA10104A3029900").data, SdoTemplate(0xBFA101, 0xA3, EncodeTlv(0x99, {9})));
}

// Each case sets the status directly in the image, sends the set-status command and reads the
// status back, whether the command was accepted or refused.
TEST(ConfigurationObjects, AppletStatusFollowsTheLifeCycle)
{
    struct Case {
        std::uint8_t from;
        Bytes data;
        std::uint16_t sw;
        std::uint8_t after;
    };
    // A two-byte body is refused as a wrong length, 6700. The values 0 and 6 are refused as data,
    // 6A80, and a known state reached by a forbidden step answers 6985.
    const Case cases[] = {
        {1, {2}, 0x9000, 2},  // configured
        {2, {3}, 0x9000, 3},  // personalised
        {3, {4}, 0x9000, 4},  // activated
        {4, {5}, 0x9000, 5},  // locked
        {5, {3}, 0x9000, 3},  // unlocked, back to personalised
        {2, {2}, 0x9000, 2},  // configured again
        {1, {1}, 0x9000, 1},
        {1, {3}, 0x6985, 1},  // an installed applet is configured first
        {1, {4}, 0x6985, 1},
        {1, {5}, 0x6985, 1},
        {2, {1}, 0x6985, 2},  // never back to the installed state
        {4, {1}, 0x6985, 4},
        {2, {0}, 0x6A80, 2},  // the command does not uninstall
        {2, {6}, 0x6A80, 2},  // no such state
        {1, {2, 3}, 0x6700, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("from " + std::to_string(c.from) + " with " + HexOf(c.data));
        CardImage image = MakeBlankImage(CardFamily::DovEid);
        image.appletStatus = c.from;
        VirtualCard card(image);
        EXPECT_EQ(TxData(card, "80800000", c.data).sw, c.sw);
        // 80 81 with Le 1 returns the status byte; after every refusal it must still be the
        // starting one.
        EXPECT_EQ(Tx(card, "8081000001").data, Bytes{c.after});
    }
    VirtualCard card(MakeBlankImage(CardFamily::DovEid));
    // A nonzero P1 is refused with 6A86 even when the body holds an allowed state.
    EXPECT_EQ(TxData(card, "80800100", {2}).sw, 0x6A86);
}

} // namespace
