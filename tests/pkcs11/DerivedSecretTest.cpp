// A derived key that keeps its value to itself holds no copy of it: while
// the key lives, no block allocated for it holds the value or the secret it
// was cut from, and no block freed on the way held what the module alone
// computed.
#include "tests/pkcs11/DeriveTest.h"

#include "HeldMemoryScanner.h"

namespace Pkcs11Test {
namespace {

class DerivedSecretTest : public DeriveTest {
protected:
    void TearDown() override
    {
        HeldMemoryScanner::Disarm();
        DeriveTest::TearDown();
    }
};

TEST_F(DerivedSecretTest, AKeyThatWithholdsItsValueHoldsNoCopyOfIt)
{
    // What the key is cut from: the KDF's output, or the card's secret itself.
    const struct {
        const char* name;
        CK_ULONG kdf;
        Bytes output;
        // The module alone computes the KDF's output; the card's secret also
        // passes through the test's virtual card, which frees its copies
        // unwiped, so freed memory is searched for the KDF's output only.
        bool moduleAlone;
    } derivations[] = {
        {"SHA-256 KDF", CKD_SHA256_KDF, Digest(secret), true},
        {"no KDF", CKD_NULL, secret, false},
    };
    const struct {
        const char* name;
        CK_BBOOL sensitive;
        CK_BBOOL extractable;
        // The key shows its value, so it keeps it: the scanner must find it.
        bool keepsValue;
    } cases[] = {
        {"sensitive", CK_TRUE, CK_TRUE, false},
        {"not extractable", CK_FALSE, CK_FALSE, false},
        {"sensitive and not extractable", CK_TRUE, CK_FALSE, false},
        {"extractable and not sensitive", CK_FALSE, CK_TRUE, true},
    };
    for (const auto& d : derivations) {
        SCOPED_TRACE(d.name);
        // The value is the output's last 16 bytes. Made before the scanner
        // is armed: the test's own copies are not found.
        const Bytes value(d.output.end() - 16, d.output.end());
        const std::vector<Bytes> patterns{value, d.output};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            CK_ULONG sixteen = 16;
            CK_BBOOL sensitive = c.sensitive;
            CK_BBOOL extractable = c.extractable;
            CK_OBJECT_HANDLE derived = 0;
            const auto entries = SecretTemplate({{CKA_VALUE_LEN, &sixteen, sizeof(sixteen)},
                                                 {CKA_EXTRACTABLE, &extractable, 1},
                                                 {CKA_SENSITIVE, &sensitive, 1}});

            HeldMemoryScanner::Arm(patterns);
            const CK_RV derivedResult = Derive(d.kdf, entries, derived);
            const auto held = HeldMemoryScanner::HeldHits();
            const auto freed = HeldMemoryScanner::Disarm();
            ASSERT_EQ(derivedResult, CKR_OK);
            ASSERT_EQ(held.size(), 2u);
            ASSERT_NE(held[0], -1) << "more blocks than the scanner notes";

            if (c.keepsValue) {
                EXPECT_GE(held[0], 1) << "the key's own value";
            } else {
                EXPECT_EQ(held[0], 0) << "the key's value held";
            }
            EXPECT_EQ(held[1], 0) << "the whole output held";
            if (d.moduleAlone) {
                EXPECT_EQ(freed[0], 0) << "the key's value left in freed memory";
                EXPECT_EQ(freed[1], 0) << "the whole output left in freed memory";
            }

            // What the key shows stays as it was.
            CK_ATTRIBUTE entry{CKA_VALUE, nullptr, 0};
            EXPECT_EQ(f->C_GetAttributeValue(session, derived, &entry, 1),
                      c.keepsValue ? CKR_OK : CKR_ATTRIBUTE_SENSITIVE);
            if (c.keepsValue) {
                EXPECT_EQ(Attribute(session, derived, CKA_VALUE), value);
            }
            EXPECT_EQ(UlongAttribute(session, derived, CKA_VALUE_LEN), 16u);
        }
    }
}

} // namespace
} // namespace Pkcs11Test
