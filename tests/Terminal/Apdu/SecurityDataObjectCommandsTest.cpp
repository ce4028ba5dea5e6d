/*
 * Checks the exact commands the security data object functions send, using a ScriptedHandler that
 * matches each expected command in hex and replies with a scripted answer. Create calls must send
 * one PUT DATA (INS DB) carrying a 70 template that wraps the object's tag and its A0, A1 and A5
 * members. Update calls send one PUT DATA only when some updatable member is set, and nothing
 * otherwise. Get calls send one GET DATA (INS CB) per template and build the object from whatever
 * each answer holds, treating missing templates as defaults and malformed answers as error -4. The
 * Template and WithOk helpers build those card answers with BerTlvObject so the expected replies
 * stay readable.
 */
#include "Terminal/Apdu/BerTlvObject.h"
#include "Terminal/Apdu/SecurityDataObjectCommands.h"
#include "Terminal/Card/DiffieHellman.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Card/PublicKey.h"
#include "Terminal/Card/SecretKey.h"
#include "Terminal/Card/SecurityEnvironment.h"
#include "Terminal/Foundation/TerminalException.h"
#include "tests/Terminal/Support/ScriptedHandler.h"

#include <gtest/gtest.h>

#include <functional>

namespace Dov::Ziruvorozo::Terminal {
namespace {

using Testing::Hex;
using Testing::HexText;
using Testing::ScriptedHandler;

// Passed as both the maximum and the remaining usage count; on the wire it shows up as 9C02FF00
// and 9D02FF00 in the created PIN.
constexpr std::uint16_t Unlimited = 0xFF00;

// Builds the PIN shared by the create and update cases: name "01", access rules 1234, three
// maximum and three remaining tries, and proprietary values 1, 2, 1, which appear in the A5 member
// as 010101 020102 030101.
std::shared_ptr<Pin> SamplePin(ICommandHandler& handler)
{
    auto pin = std::make_shared<Pin>(handler, "01", Hex("1234"), 3, 3, Unlimited, Unlimited);
    pin->SetProprietary01(1);
    pin->SetProprietary02(2);
    pin->SetProprietary03(1);
    return pin;
}

// Each case must produce exactly one command equal to its wire string: four header bytes, the Lc
// byte, the data and a trailing 00. For CreatePin, Lc 27 is 39, which is the two bytes 70 25 plus
// the 37 bytes that 25 announces.
TEST(SecurityDataObjectCommands, CreateWireBytes)
{
    const struct {
        const char* name;
        std::function<void(ICommandHandler&)> call;
        const char* wire;
    } cases[] = {
        {"CreatePin", [](ICommandHandler& h) { CreatePin(h, SamplePin(h)); },
         "00DB3FFF27" "7025BF810121A01F9A01039B01039C02FF009D02FF00A1048C021234A509010101020102030101" "00"},
        {"CreatePrivateKey",
         [](ICommandHandler& h) {
             // Key size 256 appears as 80020100, and the fifth constructor argument 1 appears as
             // 9E0101 in the expected bytes.
             CreatePrivateKey(h, std::make_shared<PrivateKey>(h, "01", Hex("1234"), 256, 1, Unlimited, Unlimited));
         },
         "00DB3FFF15" "7013BF90010FA00D9E0101A1048C02123480020100" "00"},
        {"CreatePublicKey",
         [](ICommandHandler& h) {
             // A public key is given no tries, and its wire bytes carry no 9A or 9B member.
             CreatePublicKey(h, std::make_shared<PublicKey>(h, "01", Hex("1234"), 256, Unlimited, Unlimited));
         },
         "00DB3FFF12" "7010BFA0010CA00A80020100A1048C021234" "00"},
        {"CreateSymmetricKey",
         [](ICommandHandler& h) {
             auto key = std::make_shared<SecretKey>(h, "01", Hex("1234"), 16, Unlimited, Unlimited);
             // Tries set after construction are written as 9A0103 and 9B0103, while key size 16 is
             // written as 80020010.
             key->SetMaxTries(3);
             key->SetRemTries(3);
             CreateSymmetricKey(h, key);
         },
         "00DB3FFF18" "7016BF8A0112A0109A01039B0103A1048C02123480020010" "00"},
        {"CreateDiffieHellman without size",
         [](ICommandHandler& h) {
             // With key size and tries all zero, A0 is written holding only the A1 access rules,
             // A005A1038C0177.
             CreateDiffieHellman(h, std::make_shared<DiffieHellman>(h, "01", Hex("77"), 0, 0, Unlimited, Unlimited));
         },
         "00DB3FFF0D" "700BBFA10107A005A1038C0177" "00"},
        {"CreateDiffieHellman with size",
         [](ICommandHandler& h) {
             auto dh = std::make_shared<DiffieHellman>(h, "01", Hex("77"), 0, 0, Unlimited, Unlimited);
             // Setting the key size adds 80020100 to A0, and Lc grows from 0D to 11 by those four
             // bytes.
             dh->SetKeySize(256);
             CreateDiffieHellman(h, dh);
         },
         "00DB3FFF11" "700FBFA1010BA00980020100A1038C0177" "00"},
        {"CreateSecurityEnvironment",
         [](ICommandHandler& h) {
             // The last constructor argument becomes the A5 member 010107.
             CreateSecurityEnvironment(h, std::make_shared<SecurityEnvironment>(h, "01", Hex("1234"), Hex("07")));
         },
         "00DB3FFF13" "7011BFFB010DA00BA1048C021234A503010107" "00"},
        {"CreatePin empty access rule",
         [](ICommandHandler& h) {
             // An empty access rule is still written, as an empty 8C inside A1 (A1028C00), and the
             // unset proprietary values are written as zeros.
             CreatePin(h, std::make_shared<Pin>(h, "02", bytes{}, 3, 3, Unlimited, Unlimited));
         },
         "00DB3FFF25" "7023BF81021FA01D9A01039B01039C02FF009D02FF00A1028C00A509010100020100030100" "00"},
    };
    // A new handler per case keeps one case's missing or extra command from leaking into the next;
    // Done() fails if the expected command was never sent.
    for (const auto& c : cases) {
        ScriptedHandler handler;
        handler.Expect(c.wire, "9000");
        c.call(handler);
        EXPECT_TRUE(handler.Done()) << c.name;
    }
}

// Each case expects either one PUT DATA or, when its wire string is empty, no command at all, so
// an update must skip an object that has nothing updatable set.
TEST(SecurityDataObjectCommands, UpdateWireBytes)
{
    const struct {
        const char* name;
        std::function<void(ICommandHandler&)> call;
        const char* wire; // empty: nothing may be sent
    } cases[] = {
        {"UpdatePin lengths",
         [](ICommandHandler& h) {
             auto pin = SamplePin(h);
             // Maximum and minimum lengths go into a 7F41 template as 80 and 81 members, here 8
             // and 6; the create-time members of SamplePin are not sent again.
             pin->SetMaxLength(8);
             pin->SetMinLength(6);
             UpdatePin(h, pin);
         },
         "00DB3FFF0F" "700DBF8101097F4106800108810106" "00"},
        {"UpdatePin nothing", [](ICommandHandler& h) { UpdatePin(h, SamplePin(h)); }, ""},
        {"UpdatePrivateKey flag",
         [](ICommandHandler& h) {
             auto key = std::make_shared<PrivateKey>(h, "01", bytes{}, 256, 0, Unlimited, Unlimited);
             // The content flag alone yields a 7F48 template holding 800101.
             key->SetContentFlag(1);
             UpdatePrivateKey(h, key);
         },
         "00DB3FFF0C" "700ABF9001067F4803800101" "00"},
        {"UpdatePrivateKey nothing",
         [](ICommandHandler& h) {
             // A private key with none of its update members set sends nothing.
             UpdatePrivateKey(h, std::make_shared<PrivateKey>(h, "01", bytes{}, 256, 0, Unlimited, Unlimited));
         },
         ""},
        {"UpdatePublicKey holder authorization only",
         [](ICommandHandler& h) {
             auto key = std::make_shared<PublicKey>(h, "01", bytes{}, 256, Unlimited, Unlimited);
             // Only the 5F4C holder authorization is written, inside 7F49.
             key->SetHolderAuthorization(Hex("AABB"));
             key->SetPrime(Hex("01")); // elliptic-curve members are never written
             UpdatePublicKey(h, key);
         },
         "00DB3FFF0E" "700CBFA001087F49055F4C02AABB" "00"},
        {"UpdatePublicKey order",
         [](ICommandHandler& h) {
             // The members are set in a different order but must come out as modulus 81, exponent
             // 82, content flag 80, then holder reference 5F20, all inside 7F49, whose length 0F
             // counts 3 + 5 + 3 + 4 bytes.
             auto key = std::make_shared<PublicKey>(h, "02", bytes{}, 256, Unlimited, Unlimited);
             key->SetHolderReference(Hex("21"));
             key->SetExponent(Hex("010001"));
             key->SetModulus(Hex("C1"));
             key->SetContentFlag(0);
             UpdatePublicKey(h, key);
         },
         "00DB3FFF18" "7016BFA002127F490F8101C18203010001800100" "5F200121" "00"},
        {"UpdatePublicKey nothing",
         [](ICommandHandler& h) {
             auto key = std::make_shared<PublicKey>(h, "01", bytes{}, 256, Unlimited, Unlimited);
             // A public point alone is never written, so nothing is sent.
             key->SetPublicPoint(Hex("04"));
             UpdatePublicKey(h, key);
         },
         ""},
        {"UpdateSymmetricKey",
         [](ICommandHandler& h) {
             auto key = std::make_shared<SecretKey>(h, "01", bytes{}, 16, Unlimited, Unlimited);
             // The MAC and encryption keys share one A2 template as 90 and 91 members; its length
             // 08 covers both four-byte members, even though the string is split in two.
             key->SetMacKey(Hex("0102"));
             key->SetEncKey(Hex("0304"));
             UpdateSymmetricKey(h, key);
         },
         "00DB3FFF10" "700EBF8A010AA20890020102" "91020304" "00"},
        {"UpdateDiffieHellman",
         [](ICommandHandler& h) {
             auto dh = std::make_shared<DiffieHellman>(h, "01", bytes{}, 0, 0, Unlimited, Unlimited);
             // Set in the order 99, 97, 98, the parameters must still be written in ascending tag
             // order 97, 98, 99 inside A3.
             dh->SetParam99(Hex("03"));
             dh->SetParam97(Hex("01"));
             dh->SetParam98(Hex("02"));
             UpdateDiffieHellman(h, dh);
         },
         "00DB3FFF11" "700FBFA1010BA309970101980102990103" "00"},
        {"UpdateSecurityEnvironment",
         [](ICommandHandler& h) {
             auto se = std::make_shared<SecurityEnvironment>(h, "01", bytes{}, Hex("07"));
             // The template is written as a 7B member directly under the object tag.
             se->SetTemplate(Hex("AABB"));
             UpdateSecurityEnvironment(h, se);
         },
         "00DB3FFF0A" "7008BFFB01047B02AABB" "00"},
        {"UpdateSecurityEnvironment nothing",
         [](ICommandHandler& h) {
             // The constructor's values alone give nothing to update.
             UpdateSecurityEnvironment(h, std::make_shared<SecurityEnvironment>(h, "01", bytes{}, Hex("07")));
         },
         ""},
    };
    for (const auto& c : cases) {
        ScriptedHandler handler;
        // With no expected command queued, any command sent makes the case fail, and the size
        // check below counts it as well.
        if (*c.wire)
            handler.Expect(c.wire, "9000");
        c.call(handler);
        EXPECT_TRUE(handler.Done()) << c.name;
        EXPECT_EQ(*c.wire ? 1u : 0u, handler.sent.size()) << c.name;
    }
}

// Five 128-byte members make the data far longer than 255 bytes, yet the update must still go out
// as a single PUT DATA.
TEST(SecurityDataObjectCommands, LongTemplateIsOnePutData)
{
    ScriptedHandler handler;
    handler.Answer("9000");
    auto key = std::make_shared<PrivateKey>(handler, "01", bytes{}, 256, 0, Unlimited, Unlimited);
    for (auto set : {&PrivateKey::SetP, &PrivateKey::SetQ, &PrivateKey::SetQInv, &PrivateKey::SetDP, &PrivateKey::SetDQ})
        ((*key).*set)(bytes(128, 0x5A));
    UpdatePrivateKey(handler, key);
    ASSERT_EQ(1u, handler.sent.size());
    EXPECT_EQ(0xDB, handler.sent[0].ins);
    // Each member costs its 128 bytes plus three bytes of tag and length, so 5 × 131 = 655; the
    // 7F48, object and 70 headers then add 5, 6 and 4 bytes, giving 670.
    EXPECT_EQ(5u * (128 + 3) + 5 + 6 + 4, handler.sent[0].data.size());
}

// Null objects and empty names must throw before any command is sent, which the empty sent list
// confirms.
TEST(SecurityDataObjectCommands, NullObjectsAreRefused)
{
    ScriptedHandler handler;
    EXPECT_THROW(CreatePin(handler, nullptr), TerminalException);
    EXPECT_THROW(UpdatePrivateKey(handler, nullptr), TerminalException);
    EXPECT_THROW(CreateSecurityEnvironment(handler, nullptr), TerminalException);
    EXPECT_THROW(GetPin(handler, ""), TerminalException);
    EXPECT_THROW(GetPrivateKey(handler, ""), TerminalException);
    EXPECT_TRUE(handler.sent.empty());
}

// Builds a card answer as 70, then the object tag, then whatever body adds. Body may leave
// templates open, because the loop closes every one still open, innermost first, so each length
// covers its contents.
bytes Template(const std::string& objectTag, const std::function<void(BerTlvObject&)>& body)
{
    BerTlvObject tlv;
    tlv.AddTL("70");
    tlv.AddTL(objectTag);
    body(tlv);
    while (!tlv.openPositions.empty())
        tlv.closeTLV();
    return tlv.data;
}

// Appends status word 9000 so the bytes serve as a successful answer.
bytes WithOk(bytes data)
{
    data.push_back(0x90);
    data.push_back(0x00);
    return data;
}

// GetPin sends two GET DATA requests naming object BF8101, first for the A0 template and then for
// 7F41; the name "01" becomes the last byte of that tag.
TEST(SecurityDataObjectCommands, GetPin)
{
    ScriptedHandler handler;
    // A1 is closed before A5 opens, so A5 sits beside A1 inside A0. Member 02 is left out to show
    // that a missing proprietary member reads as 0.
    handler.Expect("00CB3FFF0A" "4D087006BF810102A080" "00", HexText(WithOk(Template("BF8101", [](BerTlvObject& t) {
        t.AddTL("A0");
        t.AddTLV("9A", static_cast<unsigned char>(3));
        t.AddTLV("9B", static_cast<unsigned char>(2));
        t.AddTL("A1");
        t.AddTLV("8C", Hex("1234"));
        t.closeTLV();
        t.AddTL("A5");
        t.AddTLV("01", static_cast<unsigned char>(7));
        t.AddTLV("03", static_cast<unsigned char>(9));
    }))));
    handler.Expect("00CB3FFF0B" "4D087006BF8101037F4180" "00", HexText(WithOk(Template("BF8101", [](BerTlvObject& t) {
        t.AddTL("7F41");
        t.AddTLV("80", static_cast<unsigned char>(8));
        t.AddTLV("81", static_cast<unsigned char>(6));
    }))));
    const auto pin = GetPin(handler, "01");
    EXPECT_TRUE(handler.Done());
    EXPECT_EQ("01", pin->GetName());
    EXPECT_EQ(3, pin->GetMaxTries());
    EXPECT_EQ(2, pin->GetRemTries());
    EXPECT_EQ(Hex("1234"), pin->GetAccessRules());
    EXPECT_EQ(7, pin->GetProprietary01());
    EXPECT_EQ(0, pin->GetProprietary02());
    EXPECT_EQ(9, pin->GetProprietary03());
    EXPECT_EQ(std::optional<std::uint8_t>(8), pin->GetMaxLength());
    EXPECT_EQ(std::optional<std::uint8_t>(6), pin->GetMinLength());
    // No answer carries a value or usage counts, so the value stays empty and both usage counts
    // come back as Unlimited.
    EXPECT_FALSE(pin->GetValue());
    EXPECT_EQ(Unlimited, pin->GetMaxUsage());
    EXPECT_EQ(Unlimited, pin->GetRemUsage());

    // Answers without the templates: zeros, and the lengths present as 0.
    ScriptedHandler bare;
    // Two bare answers are queued, one for each of the two requests GetPin always sends.
    bare.Answer("9000").Answer("9000");
    const auto empty = GetPin(bare, "02");
    EXPECT_EQ(0, empty->GetProprietary01());
    EXPECT_EQ(std::optional<std::uint8_t>(0), empty->GetMaxLength());
    EXPECT_EQ(std::optional<std::uint8_t>(0), empty->GetMinLength());
}

// The expected order is A0 first, then one A3 request per parameter, 97, 98 and 99, each sent as
// its own command.
TEST(SecurityDataObjectCommands, GetDiffieHellmanSendsItsListsAsWritten)
{
    ScriptedHandler handler;
    handler.Expect("00CB3FFF0A" "4D097007BFA10102A080" "00", "9000")
        .Expect("00CB3FFF0C" "4D0A7008BFA10104A3029700" "00", HexText(WithOk(Template("BFA101", [](BerTlvObject& t) {
            t.AddTL("A3");
            t.AddTLV("97", Hex("0102"));
        }))))
        .Expect("00CB3FFF0C" "4D0A7008BFA10104A3029800" "00", "9000")
        .Expect("00CB3FFF0C" "4D0A7008BFA10104A3029900" "00", "9000");
    const auto dh = GetDiffieHellman(handler, "01");
    EXPECT_TRUE(handler.Done());
    EXPECT_EQ(Hex("0102"), dh->GetParam97().value());
    EXPECT_EQ(bytes{}, dh->GetParam98().value()); // present though empty
    // The empty A0 answer leaves key size and tries at 0.
    EXPECT_EQ(0, dh->GetKeySize());
    EXPECT_EQ(0, dh->GetMaxTries());
}

TEST(SecurityDataObjectCommands, GetPrivateKeyToleratesMissingContent)
{
    const bytes first = WithOk(Template("BF9201", [](BerTlvObject& t) {
        t.AddTL("A0");
        t.AddTLV("9E", static_cast<unsigned char>(1));
        t.AddTLV("80", Hex("0100"));
    }));
    ScriptedHandler handler;
    // With raiseOnStatus the handler throws on error status words, so GetPrivateKey must absorb
    // 6A88 on the 7F48 request and leave the content flag unset.
    handler.raiseOnStatus = true;
    handler.Expect("00CB3FFF0A" "4D087006BF920102A080" "00", HexText(first))
        .Expect("00CB3FFF0B" "4D087006BF9201037F4880" "00", "6A88");
    // The full tag BF9201 is accepted as the name and reduced to "01". Key size 256 comes from
    // 800100, and non-repudiation comes from 9E.
    const auto key = GetPrivateKey(handler, "BF9201");
    EXPECT_EQ("01", key->GetName());
    EXPECT_EQ(256, key->GetKeySize());
    EXPECT_EQ(1, key->GetNonRepudiation());
    EXPECT_FALSE(key->GetContentFlag());

    ScriptedHandler refused;
    refused.raiseOnStatus = true;
    // A 6982 refusal is not absorbed: it surfaces as code -5, with the status word as the message.
    refused.AnswerBytes(first).Answer("6982");
    try {
        GetPrivateKey(refused, "BF9201");
        ADD_FAILURE();
    } catch (const TerminalException& e) {
        EXPECT_EQ(-5, e.Code());
        EXPECT_EQ("6982", e.message);
    }

    ScriptedHandler flagged;
    flagged.AnswerBytes(first).AnswerBytes(WithOk(Template("BF9201", [](BerTlvObject& t) {
        t.AddTL("7F48");
        t.AddTLV("80", static_cast<unsigned char>(0x11));
    })));
    EXPECT_EQ(std::optional<std::uint8_t>(0x11), GetPrivateKey(flagged, "BF9201")->GetContentFlag());
}

TEST(SecurityDataObjectCommands, GetPublicKeyReadsTheMembersOfItsClass)
{
    // Builds a 7F49 answer where each member 81 to 87 holds its own tag byte as its value, so each
    // getter shows which tag it read, followed by 5F20.
    auto content = [](const std::string& tag) {
        return WithOk(Template(tag, [](BerTlvObject& t) {
            t.AddTL("7F49");
            for (const char* member : {"81", "82", "83", "84", "85", "86", "87"})
                t.AddTLV(member, Hex(member));
            t.AddTLV("5F20", Hex("20"));
        }));
    };
    ScriptedHandler ec;
    ec.Expect("00CB3FFF0A" "4D087006BFA20102A080" "00", "9000")
        .Expect("00CB3FFF0B" "4D087006BFA201037F4980" "00", HexText(content("BFA201")));
    // Under BFA2 the seven members read as elliptic-curve fields, prime from 81 through cofactor
    // from 87, and the RSA getters stay empty. Holder authorization is present but empty even
    // though the answer has no 5F4C.
    const auto ecKey = GetPublicKey(ec, "BFA201");
    EXPECT_EQ("01", ecKey->GetName());
    EXPECT_EQ(Hex("81"), ecKey->GetPrime().value());
    EXPECT_EQ(Hex("87"), ecKey->GetCofactor().value());
    EXPECT_EQ(Hex("20"), ecKey->GetHolderReference().value());
    EXPECT_EQ(bytes{}, ecKey->GetHolderAuthorization().value());
    EXPECT_FALSE(ecKey->GetModulus());
    EXPECT_FALSE(ecKey->GetExponent());
    EXPECT_FALSE(ecKey->GetContentFlag());

    ScriptedHandler rsa;
    rsa.Answer("9000").AnswerBytes(content("BFA001"));
    // Under BFA0 the same answer reads 81 as the modulus and 82 as the exponent, while the
    // elliptic-curve getters stay empty.
    const auto rsaKey = GetPublicKey(rsa, "BFA001");
    EXPECT_EQ(Hex("81"), rsaKey->GetModulus().value());
    EXPECT_EQ(Hex("82"), rsaKey->GetExponent().value());
    EXPECT_FALSE(rsaKey->GetPrime());
    EXPECT_FALSE(rsaKey->GetCofactor());
}

TEST(SecurityDataObjectCommands, GetSymmetricKeyAndSecurityEnvironment)
{
    ScriptedHandler refused;
    // A refusal of the A2 request ends GetSymmetricKey with an exception, unlike the tolerated
    // 7F48 refusal for private keys.
    refused.raiseOnStatus = true;
    refused.Expect("00CB3FFF0A" "4D087006BF8A0102A080" "00", "9000")
        .Expect("00CB3FFF0A" "4D087006BF8A0102A280" "00", "6982");
    EXPECT_THROW(GetSymmetricKey(refused, "01"), TerminalException);

    ScriptedHandler key;
    key.AnswerBytes(WithOk(Template("BF8A01", [](BerTlvObject& t) {
        t.AddTL("A0");
        t.AddTLV("80", Hex("0010"));
    }))).Answer("9000");
    // The empty A2 answer leaves both keys unset; key size 16 comes from 800010.
    const auto secret = GetSymmetricKey(key, "01");
    EXPECT_EQ(16, secret->GetKeySize());
    EXPECT_FALSE(secret->GetMacKey());
    EXPECT_FALSE(secret->GetEncKey());

    ScriptedHandler se;
    se.Expect("00CB3FFF0A" "4D087006BFFB0102A080" "00", HexText(WithOk(Template("BFFB01", [](BerTlvObject& t) {
        t.AddTL("A0");
        t.AddTL("A5");
        t.AddTLV("01", Hex("0708"));
    })))).Expect("00CB3FFF0A" "4D087006BFFB01027B80" "00", "9000");
    // The A5 inside A0 supplies proprietary 01, and the empty 7B answer still yields a present,
    // empty template.
    const auto env = GetSecurityEnvironment(se, "01");
    EXPECT_EQ(Hex("0708"), env->GetProprietary01());
    EXPECT_EQ(bytes{}, env->GetTemplate().value());
}

// GET DATA answers from a hostile card: a clear -4 or plain defaults, never a crash.
TEST(SecurityDataObjectCommands, HostileAnswers)
{
    const struct {
        const char* answer;
        bool raises;
    } cases[] = {
        {"70", true},
        {"7005BF8101", true},
        {"7083000000", true},
        {"7004BF810102", true},
        {"7006BF810103A080", true},
        {"7008BF810105A0039A", true},
        {"7007BF810103A00100", false},
        {"7003BF8101", true}, // object tag without its length
        {"FFFFFFFF", false},
        {"00000000", false},
        {"", false},
    };
    // Each answer is queued twice, once for each GET DATA that GetPin sends. Accepted answers must
    // leave defaults such as zero maximum tries, and refused ones must throw code -4.
    for (const auto& c : cases) {
        ScriptedHandler handler;
        handler.AnswerBytes(WithOk(Hex(c.answer))).AnswerBytes(WithOk(Hex(c.answer)));
        try {
            const auto pin = GetPin(handler, "01");
            EXPECT_FALSE(c.raises) << c.answer;
            EXPECT_EQ(0, pin->GetMaxTries()) << c.answer;
        } catch (const TerminalException& e) {
            EXPECT_TRUE(c.raises) << c.answer << ": " << e.what();
            EXPECT_EQ(-4, e.Code()) << c.answer;
        }
    }
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal
