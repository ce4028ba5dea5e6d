// Reading the card's files, records and certificates through Card::Get and
// the test profile, compared with what the virtual card's image holds.
#include "tests/Terminal/Integration/VirtualCardFixture.h"

#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Card/AppletStatus.h"
#include "Terminal/Card/AppletVersion.h"
#include "Terminal/Card/Certificate.h"
#include "Terminal/Card/File.h"
#include "Terminal/Card/FileCardInfo.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/FilePicture.h"
#include "Terminal/Card/FileSerialNumber.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Card/PublicKey.h"
#include "Terminal/Card/SmartObjectCollection.h"

#include <openssl/evp.h>

#include <algorithm>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

using Certificates = SmartObjectCollection<FileCertificate>;

// The suite is typed over both fixtures, so each test runs once per generation, and TypeParam
// reaches that fixture's static helpers.
template <typename Fixture>
class VcardRead : public Fixture {};
using Generations = ::testing::Types<VcardGen1, VcardGen2>;
TYPED_TEST_SUITE(VcardRead, Generations);

// The record as re-encoded must be what the file holds before its zero fill.
void ExpectCanonicalPrefix(const bytes& data, const bytes& body)
{
    // The card object's data must be a prefix of the stored body, and every byte after it must be
    // zero. E.g. a 300-byte body whose record encodes to 180 bytes must end in 120 zeros.
    ASSERT_LE(data.size(), body.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), body.begin()));
    EXPECT_TRUE(std::all_of(body.begin() + static_cast<std::ptrdiff_t>(data.size()), body.end(),
                            [](std::uint8_t b) { return b == 0; }));
}

TYPED_TEST(VcardRead, RecordsMatchTheImage)
{
    auto& card = *this->card;
    const bool gen2 = TypeParam::generation == 2;

    const auto identity = card.template Get<FileIdentity>("");
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->GetName(), "CD00CD01");
    EXPECT_EQ(identity->GetFirstName(), "Ana");
    EXPECT_EQ(identity->GetLastName(), "Tester");
    EXPECT_EQ(identity->GetBirthDate(), "01.02.1980");
    EXPECT_EQ(identity->GetBirthPlace(), "Testgrad");
    EXPECT_EQ(identity->GetGender(), "F");
    EXPECT_EQ(identity->GetResidence(), "Test street 1");
    EXPECT_EQ(identity->GetOib(), "12345678903");
    EXPECT_EQ(identity->GetEmployer(), "Kestrona Test");
    EXPECT_EQ(identity->GetDepartment(), "Quality");
    EXPECT_EQ(identity->GetFunction(), "Engineer");
    EXPECT_EQ(identity->GetReferenceNumber(), "REF-0001");
    EXPECT_EQ(identity->GetAdditional(), "");
    EXPECT_EQ(identity->GetNationality(), "HRV");
    // GetSize reports the whole stored body, zero fill included, while GetData is only the
    // canonical prefix checked below.
    EXPECT_EQ(identity->GetSize(), TypeParam::Body("CD00CD01").size());
    EXPECT_EQ(identity->GetSecurityAttributes(), TypeParam::Image().FindFile("CD00CD01")->accessRules);
    ExpectCanonicalPrefix(identity->GetData(), TypeParam::Body("CD00CD01"));

    const auto info = card.template Get<FileCardInfo>("");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetCardNumber(), gen2 ? "E2000001" : "E1000001");
    EXPECT_EQ(info->GetIssueDate(), "01.01.2024");
    EXPECT_EQ(info->GetExpirationDate(), "01.01.2034");
    EXPECT_EQ(info->GetIssuer(), "Kestrona Test Issuer");
    EXPECT_EQ(info->GetIssuingState(), "HRV");
    ExpectCanonicalPrefix(info->GetData(), TypeParam::Body("CD00CD03"));

    // The picture file is longer than one READ BINARY.
    const auto picture = card.template Get<FilePicture>("");
    ASSERT_TRUE(picture);
    const auto& pictureBody = TypeParam::Body("CD00CD02");
    // The test only means something when the body exceeds 255 bytes, so the multi-read path is
    // actually taken.
    ASSERT_GT(pictureBody.size(), 255u);
    // The picture is the body minus its first four bytes, while GetData returns the body whole.
    EXPECT_EQ(picture->GetPicture(), bytes(pictureBody.begin() + 4, pictureBody.end()));
    EXPECT_EQ(picture->GetData(), pictureBody);

    const auto serial = card.template Get<FileSerialNumber>("");
    ASSERT_TRUE(serial);
    EXPECT_EQ(serial->GetData(), TypeParam::Body("D003"));
    EXPECT_EQ(card.SerialNumber(), ToString(TypeParam::Body("D003"), Encoding::Hex));
    // Depth 0 shows that the reads above left no transaction open on the handler.
    EXPECT_EQ(this->handler->TransactionDepth(), 0);

    const auto version = card.template Get<AppletVersion>("");
    ASSERT_TRUE(version);
    const auto& expected = TypeParam::Image().appletVersion;
    EXPECT_EQ(version->GetValue().Number1, expected[0]);
    EXPECT_EQ(version->GetValue().Number2, expected[1]);
    EXPECT_EQ(version->GetValue().Number3, expected[2]);
    EXPECT_EQ(version->GetValue().Number4, expected[3]);
    EXPECT_EQ(version->GetValue().Text, TypeParam::Image().appletVersionText);

    const auto status = card.template Get<AppletStatus>("");
    ASSERT_TRUE(status);
    // The applet status is read again through the object's own command handler and must equal what
    // the image stores.
    EXPECT_EQ(GetAppletStatus(*status->GetCommandHandler()), TypeParam::Image().appletStatus);

    // Card-wide objects refuse a name, single objects an empty one.
    const auto named = CatchTerminal([&] { card.template Get<FileIdentity>("CD00CD01"); });
    // Identity is card-wide, so a non-empty name is an InvalidArgument. A Pin needs a reference,
    // so an empty name is refused with its own message.
    EXPECT_EQ(named.code, ErrorCode::InvalidArgument);
    EXPECT_EQ(named.message, "Identifier has to be empty.");
    const auto unnamed = CatchTerminal([&] { card.template Get<Pin>(""); });
    EXPECT_EQ(unnamed.message, "Empty identifier is not allowed.");
}

TYPED_TEST(VcardRead, EveryFileReadsAsStored)
{
    const auto paths = ElementaryFiles(TypeParam::Image());
    // At least six paths are required, so the loop cannot pass by checking nothing.
    ASSERT_GE(paths.size(), 6u);
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        const auto file = this->card->template Get<File>(path);
        ASSERT_TRUE(file);
        const auto* stored = TypeParam::Image().FindFile(path);
        EXPECT_EQ(file->GetData(), stored->body);
        EXPECT_EQ(file->GetSize(), stored->body.size());
        EXPECT_EQ(file->GetShortFileIdentifier(), stored->sfi);
        EXPECT_EQ(file->GetSecurityAttributes(), stored->accessRules);
        // The odd instruction, offsets in data object 54, reads the same bytes.
        EXPECT_EQ(ReadFile(*this->card, path, ReadType::Odd, true)->GetData(), stored->body);
    }

    const auto missing = CatchTerminal([&] { this->card->template Get<File>("CD00CD09"); });
    // A missing file surfaces as InvalidResponse, and the card's status word becomes the message.
    EXPECT_EQ(missing.code, ErrorCode::InvalidResponse);
    EXPECT_EQ(missing.message, "6A82");
    // Through the card a refused SELECT is an exception, which FileExists answers with false.
    EXPECT_TRUE(FileExists(*this->card, "CD00CD01"));
    EXPECT_FALSE(FileExists(*this->card, "CD00CD09"));
}

TYPED_TEST(VcardRead, CertificateCollectionHoldsTheCardKeys)
{
    const auto collection = this->card->template Get<Certificates>("");
    ASSERT_TRUE(collection);

    // Files C000C001 onwards, as far as the image has them; missing ones are skipped.
    std::vector<std::string> present;
    // CertificatePaths fixes the order of the collection. Paths missing from the image are
    // dropped, which leaves two for the first generation and three for the second.
    for (const char* path : TestProfile::CertificatePaths)
        if (TypeParam::Image().FindFile(path) != nullptr)
            present.push_back(path);
    ASSERT_EQ(collection->GetItems().size(), present.size());
    ASSERT_EQ(present.size(), TypeParam::generation == 2 ? 3u : 2u);

    for (std::size_t i = 0; i < present.size(); ++i) {
        SCOPED_TRACE(present[i]);
        const auto& item = collection->GetItems()[i];
        EXPECT_EQ(item->GetName(), present[i]);
        EXPECT_EQ(item->GetGeneration(), TypeParam::generation);
        EXPECT_EQ(item->GetCertificateData(), TypeParam::CertificateDerIn(present[i]));

        // The certificate's key is the key the card holds under reference i + 1.
        Certificate certificate(item->GetCertificateData());
        // Collection index i pairs with key reference i + 1, so item 0 (C000C001) must hold the
        // public half of key 01.
        const auto& cardKey = TypeParam::Image().privateKeys.at(static_cast<std::uint8_t>(i + 1)).key;
        // RSA certificates give their key through GetRsaKey and EC ones through GetEcKey;
        // EVP_PKEY_eq then compares only the public parts.
        const auto& publicKey =
            certificate.GetKeyType() == Certificate::KeyTypeRsa ? certificate.GetRsaKey() : certificate.GetEcKey();
        ASSERT_TRUE(publicKey);
        EXPECT_EQ(EVP_PKEY_eq(publicKey.get(), cardKey.get()), 1);
        EXPECT_EQ(certificate.GetSubjectX509Name("O"), "Kestrona Test");

        // The check-value read: 32 bytes ending at the length field's value.
        const auto& body = TypeParam::Body(present[i]);
        // The slice uses the DER length as an offset into the whole body. E.g. a DER length of
        // 1200 compares body bytes 1168 to 1199 with ReadFileEnd's 32 bytes.
        const std::size_t length = TypeParam::CertificateDerIn(present[i]).size();
        EXPECT_EQ(ReadFileEnd(*this->card, present[i], 32),
                  bytes(body.begin() + static_cast<std::ptrdiff_t>(length - 32),
                        body.begin() + static_cast<std::ptrdiff_t>(length)));
    }
}

TYPED_TEST(VcardRead, KeyAndPinObjectsCarryTheirControlParameters)
{
    for (const auto& [ref, stored] : TypeParam::Image().pins) {
        // A PIN's name is its reference in hex, so reference 0x02 is fetched as "02".
        const auto pin = this->card->template Get<Pin>(ToString(bytes{ref}, Encoding::Hex));
        ASSERT_TRUE(pin);
        EXPECT_EQ(pin->GetMaxTries(), stored.maxTries);
        EXPECT_EQ(pin->GetRemTries(), stored.remainingTries);
        EXPECT_EQ(pin->GetMinLength(), std::optional<std::uint8_t>(stored.minLength));
        EXPECT_EQ(pin->GetMaxLength(), std::optional<std::uint8_t>(stored.maxLength));
        EXPECT_EQ(pin->GetAccessRules(), stored.accessRules);
        // The third proprietary byte, index 2, is what GetProprietary03 must return.
        EXPECT_EQ(pin->GetProprietary03(), stored.proprietary[2]);
        // Reading the control parameters never yields the PIN value itself.
        EXPECT_FALSE(pin->GetValue());
    }
    for (const auto& [ref, stored] : TypeParam::Image().privateKeys) {
        const auto key = this->card->template Get<PrivateKey>(ToString(bytes{ref}, Encoding::Hex));
        ASSERT_TRUE(key);
        EXPECT_EQ(key->GetName(), ToString(bytes{ref}, Encoding::Hex));
        EXPECT_EQ(key->GetKeySize(), stored.keySize);
        EXPECT_EQ(key->GetNonRepudiation(), stored.nonRepudiation);
        EXPECT_EQ(key->GetAccessRules(), stored.accessRules);
        // The card keeps no content flag for these keys and says so with 6A88.
        EXPECT_FALSE(key->GetContentFlag());
        // Only public parameters come back, so no private factor is ever set on a key read from
        // the card.
        EXPECT_FALSE(key->GetP());
    }
}

TYPED_TEST(VcardRead, SecondGetIsServedFromTheCache)
{
    auto& card = *this->card;
    const auto identity = card.template Get<FileIdentity>("");
    const auto certificates = card.template Get<Certificates>("");
    const auto pin = card.template Get<Pin>("01");
    const auto key = card.template Get<PrivateKey>("01");
    const auto file = card.template Get<File>("D003");
    const auto sent = this->handler->ApduCount();
    // More than 20 commands for the first round means that an unchanged count after the second
    // round can only come from the cache.
    ASSERT_GT(sent, 20u);

    // The cache hands back the same shared object, so pointer equality holds, not merely equal
    // content.
    EXPECT_EQ(card.template Get<FileIdentity>(""), identity);
    EXPECT_EQ(card.template Get<Certificates>(""), certificates);
    EXPECT_EQ(card.template Get<Pin>("01"), pin);
    EXPECT_EQ(card.template Get<PrivateKey>("01"), key);
    EXPECT_EQ(card.template Get<File>("D003"), file);
    // The serial number comes from the cached D003 too.
    EXPECT_EQ(card.SerialNumber(), ToString(TypeParam::Body("D003"), Encoding::Hex));
    EXPECT_EQ(this->handler->ApduCount(), sent);

    // The same name as another type is its own entry; the card is asked.
    EXPECT_NE(std::shared_ptr<CardObject>(card.template Get<FileSerialNumber>("")), nullptr);
    // FileSerialNumber shares D003 with the cached File, but the cache is keyed by type as well as
    // name, so this Get goes to the card.
    EXPECT_GT(this->handler->ApduCount(), sent);

    // Cache only, nothing cached: no command.
    const auto before = this->handler->ApduCount();
    // ReadFromCache with nothing cached returns an empty pointer and sends no command.
    EXPECT_FALSE(card.template Get<Pin>("03", ReadBehaviour::ReadFromCache));
    EXPECT_EQ(this->handler->ApduCount(), before);
}

TYPED_TEST(VcardRead, CardWithoutCacheReadsEachTime)
{
    // The fixture is rebuilt with the cache off, so a new handler and a new log are in place
    // before counting starts.
    this->Connect(false);
    const auto first = this->card->template Get<FileCardInfo>("");
    const auto once = this->handler->ApduCount();
    const auto second = this->card->template Get<FileCardInfo>("");
    EXPECT_NE(first, second);
    // Every uncached Get costs the same commands, so two Gets send exactly twice the count of one.
    EXPECT_EQ(this->handler->ApduCount(), 2 * once);
}

TEST_F(VcardGen1, CaCertificateOutsideTheCollectionReadsByPath)
{
    // C000C006 is not among the collection paths but still reads directly by path; its certificate
    // is self-signed, so subject equals issuer.
    const auto file = card->Get<FileCertificate>("C000C006");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetGeneration(), 1);
    Certificate certificate(file->GetCertificateData());
    EXPECT_EQ(certificate.GetSubjectX509Name("CN"), "Kestrona Test CA");
    EXPECT_EQ(certificate.GetSubjectName(), certificate.GetIssuerName());
}

// An RSA-2048 public key does not fit one answer: the card announces the
// rest with 61xx and the command path fetches it with GET RESPONSE.
TEST_F(VcardGen1, LongAnswerIsCollectedWithGetResponse)
{
    const auto key = card->Get<PublicKey>("02");
    ASSERT_TRUE(key);
    const auto certificate = Certificate(card->Get<FileCertificate>("C000C002")->GetCertificateData());
    ASSERT_TRUE(key->GetModulus());
    EXPECT_EQ(key->GetModulus()->size(), 256u);
    // The modulus and exponent read from the card must match the ones in the certificate.
    EXPECT_EQ(*key->GetModulus(), certificate.GetModulus());
    EXPECT_EQ(*key->GetExponent(), certificate.GetExponent());
    // An RSA key has no EC point, so GetPublicPoint stays empty.
    EXPECT_FALSE(key->GetPublicPoint());

    const auto getResponses = std::count_if(handler->log.begin(), handler->log.end(),
                                            [](const SentCommand& c) { return c.ins == 0xC0; });
    EXPECT_GE(getResponses, 1);
}

TEST_F(VcardGen2, EcPublicKeyMatchesTheCertificate)
{
    // Each second-generation EC key reference is paired with its certificate file; reference 02 is
    // not checked here.
    for (const auto& [ref, path] : std::map<std::string, std::string>{{"01", "C000C001"}, {"03", "C000C003"}}) {
        SCOPED_TRACE(ref);
        const auto key = card->Get<PublicKey>(ref);
        ASSERT_TRUE(key);
        auto certificate = Certificate(card->Get<FileCertificate>(path)->GetCertificateData());
        ASSERT_TRUE(key->GetPublicPoint());
        EXPECT_EQ(*key->GetPublicPoint(), certificate.GetPublicKeyData());
        // GetPrime must match the curve prime from the certificate, and an EC key has no modulus.
        EXPECT_EQ(*key->GetPrime(), certificate.GetCurvePrime());
        EXPECT_FALSE(key->GetModulus());
    }
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
