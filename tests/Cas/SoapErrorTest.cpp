/*
 * Tests GetSoapError. It returns "" for a null context or a missing fault string. Otherwise it
 * returns the fault string with a period, and a nonempty detail adds a space, the detail and
 * another period.
 */
#include "Cas/SoapError.h"

#include <gtest/gtest.h>
#include <stdsoap2.h>

namespace Dov::Ziruvorozo::Cas {
namespace {

TEST(GetSoapError, JoinsFaultStringAndDetail)
{
    EXPECT_EQ(GetSoapError(nullptr), "");

    struct Case {
        const char* faultString;
        const char* detail;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, ""},
        {nullptr, "detail only", ""},
        {"Card unknown", nullptr, "Card unknown."},
        {"Card unknown", "", "Card unknown."},
        {"Card unknown", "No keys", "Card unknown. No keys."},
    };
    for (const auto& c : cases) {
        struct soap* soap = soap_new();
        // The all-null case leaves the context untouched and sets no fault fields.
        if (c.faultString != nullptr || c.detail != nullptr) {
            *soap_faultstring(soap) = c.faultString;
            *soap_faultdetail(soap) = c.detail;
        }
        EXPECT_EQ(GetSoapError(soap), c.expected) << (c.faultString ? c.faultString : "(none)");
        // The accessors leave a fault record behind, as the runtime's do.
        EXPECT_NE(soap->fault, nullptr);
        // Teardown follows the gSOAP order: destroy, end, then free the context.
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
    }
}

} // namespace
} // namespace Dov::Ziruvorozo::Cas
