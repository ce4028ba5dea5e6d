// The stand-in judges the library's requests and signs its answers: a judge
// that lets a wrong request pass, or a check that takes any object, would let
// the retrieval tests pass on a faulty client.

#include "tests/standins/sod/SodRequest.h"
#include "tests/standins/sod/SodSigner.h"

#include <gtest/gtest.h>

#include <string>

namespace Dov::Ziruvorozo::Terminal::Standins {
namespace {

// Groups 8 to 16 empty and the fixed trailer, the end every accepted form shares.
const std::string Tail = "dataGroup8=&dataGroup9=&dataGroup10=&dataGroup11=&dataGroup12=&dataGroup13=&"
                         "dataGroup14=&dataGroup15=&dataGroup16=&encoding=base64&ldsVersion=0107&submit=Submit";

std::string Form(const std::string& groups1To7)
{
    return "workerName=MRTDSODSigner&" + groups1To7 + Tail;
}

// Groups 2 to 7 empty, after a first group as given.
std::string FormWithFirst(const std::string& group1)
{
    // Form expects groups 1 to 7 with a trailing "&", since Tail starts directly with dataGroup8.
    return Form(group1 + "&dataGroup2=&dataGroup3=&dataGroup4=&dataGroup5=&dataGroup6=&dataGroup7=&");
}

TEST(SodStandin, JudgesRequests)
{
    // "+" and "/" are the characters that form encoding would change, so this value shows that
    // they arrive raw.
    const std::string good = FormWithFirst("dataGroup1=+/8=");
    const SodRequest accepted = ReadSodRequest(Vcard::EncodeLength(good.size()), good);
    EXPECT_TRUE(accepted.WellFormed()) << accepted.problem;
    EXPECT_EQ((Bytes{0xFB, 0xFF}), accepted.dataGroups[0]);

    // Each case breaks one rule: a "%" escape, missing padding, swapped names, 19 fields, a wrong
    // worker, a filled group 8, and "submit=Send" in place of "submit=Submit".
    const struct {
        const char* name;
        std::string body;
    } refused[] = {
        {"form-encoded Base64", FormWithFirst("dataGroup1=%2B/8=")},
        {"unpadded Base64", FormWithFirst("dataGroup1=+/8")},
        {"groups out of order",
         Form("dataGroup2=&dataGroup1=&dataGroup3=&dataGroup4=&dataGroup5=&dataGroup6=&dataGroup7=&")},
        {"group 7 missing", Form("dataGroup1=&dataGroup2=&dataGroup3=&dataGroup4=&dataGroup5=&dataGroup6=&")},
        {"other worker", "workerName=Other&dataGroup1=&dataGroup2=&dataGroup3=&dataGroup4=&dataGroup5=&dataGroup6=&"
                         "dataGroup7=&" + Tail},
        {"group 8 filled", "workerName=MRTDSODSigner&dataGroup1=&dataGroup2=&dataGroup3=&dataGroup4=&dataGroup5=&"
                           "dataGroup6=&dataGroup7=&dataGroup8=AA==&" + Tail.substr(Tail.find("dataGroup9"))},
        {"other trailer", good.substr(0, good.size() - 6) + "Send"},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(ReadSodRequest(Vcard::EncodeLength(c.body.size()), c.body).WellFormed()) << c.name;
    // A length one more than the body is refused before the fields are judged.
    EXPECT_FALSE(ReadSodRequest(Vcard::EncodeLength(good.size() + 1), good).WellFormed()) << "wrong length";
    // The body is far shorter than 65536 bytes, so an 83 form is never its shortest length and is
    // refused.
    EXPECT_FALSE(ReadSodRequest({0x83, 0x00, 0x01, 0x0D}, good).WellFormed()) << "four-byte length";
}

TEST(SodStandin, SignsAndChecksObjects)
{
    const SodSigner signer;
    std::array<Bytes, 16> groups{};
    groups[0] = {1, 2, 3};
    // A 5000-byte group shows that large groups are hashed like small ones.
    groups[2] = Bytes(5000, 0x33);
    // Only groups 1 to 7 are given, so Verifies treats 8 to 16 as empty, as SecurityObject did.
    const std::vector<Bytes> sent(groups.begin(), groups.begin() + 7);
    const Bytes object = signer.SecurityObject(groups);
    EXPECT_TRUE(signer.Verifies(object, sent));

    std::vector<Bytes> other = sent;
    // Filling group 2 adds an entry to the hash list, so the signed content no longer matches.
    other[1] = {9};
    EXPECT_FALSE(signer.Verifies(object, other)) << "hash list of other groups";
    // A new SodSigner makes its own CA, and the embedded signer certificate does not chain to it.
    EXPECT_FALSE(SodSigner().Verifies(object, sent)) << "another CA";
    Bytes longer = object;
    longer.push_back(0);
    EXPECT_FALSE(signer.Verifies(longer, sent)) << "trailing byte";
    // Byte 1 breaks the 82 of the header. The middle byte and the last byte fall in the signed
    // structure, where parsing, signature checking or the comparison of the hash list refuses
    // them.
    for (std::size_t at : {std::size_t{1}, object.size() / 2, object.size() - 1}) {
        Bytes changed = object;
        changed[at] ^= 0x01;
        EXPECT_FALSE(signer.Verifies(changed, sent)) << "byte " << at << " changed";
    }
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Standins
