/*
 * Tests the generated SOAP envelope helpers for faults and headers. The accessor functions create
 * a fault record only when asked, and soap->version decides whether the SOAP 1.1 fields
 * (faultcode, faultstring, detail) or the SOAP 1.2 ones (Code, Reason, Detail) are used. Parsing
 * tests feed whole envelopes through Context::OpenBody, which stops at the first body child, and
 * then call soap_getfault. The header tests cover writing per version and how unknown header
 * entries are handled under strict XML.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Terminal/Job/PersoInterfaceH.h"

namespace {

struct Context {
    explicit Context(soap_mode mode = SOAP_IO_DEFAULT) : soap(soap_new1(mode)) {}
    ~Context()
    {
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
    }
    // Reads an envelope up to the first body child, as a client does before
    // it looks for a fault.
    int OpenBody(std::istream& input)
    {
        soap->is = &input;
        // The calls short-circuit, so the first step to fail ends the sequence and its error code
        // is returned.
        if (soap_begin_recv(soap) || soap_envelope_begin_in(soap) || soap_recv_header(soap)
            || soap_body_begin_in(soap))
            return soap->error;
        return SOAP_OK;
    }
    struct soap* soap;
};

const std::string Envelope11 = "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">";
const std::string Envelope12 = "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\">";

std::string Fault11(const std::string& detail)
{
    return Envelope11 + "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                        "<faultstring>Card unknown</faultstring>" + detail
        + "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

} // namespace

TEST(SoapEnvelope, AccessorsCreateAnEmptyFaultOnDemand)
{
    Context ctx;
    EXPECT_EQ(soap_fault_subcode(ctx.soap), nullptr);
    EXPECT_EQ(ctx.soap->fault, nullptr); // the plain accessor creates nothing

    // Asking for the fault string creates the fault record first, then returns the address of a
    // string field that starts out null.
    const char** text = soap_faultstring(ctx.soap);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(*text, nullptr);
    ASSERT_NE(ctx.soap->fault, nullptr);

    // The 1.1 detail record is made, not the 1.2 one, which shows the default version selects the
    // 1.1 parts.
    const char** detail = soap_faultdetail(ctx.soap);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(*detail, nullptr);
    ASSERT_NE(ctx.soap->fault->detail, nullptr);
    EXPECT_EQ(ctx.soap->fault->SOAP_ENV__Detail, nullptr);
}

TEST(SoapEnvelope, TheContextsVersionChoosesTheFaultParts)
{
    Context ctx;
    // Version 2 selects the SOAP 1.2 parts, so soap_fault makes Code and Reason.
    ctx.soap->version = 2;
    soap_fault(ctx.soap);
    ASSERT_NE(ctx.soap->fault->SOAP_ENV__Code, nullptr);
    ASSERT_NE(ctx.soap->fault->SOAP_ENV__Reason, nullptr);
    EXPECT_EQ(soap_faultstring(ctx.soap), &ctx.soap->fault->SOAP_ENV__Reason->SOAP_ENV__Text);
    EXPECT_EQ(soap_faultcode(ctx.soap), &ctx.soap->fault->SOAP_ENV__Code->SOAP_ENV__Value);
    // The subcode accessor makes the Subcode record on demand and returns the address of its
    // value.
    const char** subcode = soap_faultsubcode(ctx.soap);
    ASSERT_NE(ctx.soap->fault->SOAP_ENV__Code->SOAP_ENV__Subcode, nullptr);
    EXPECT_EQ(subcode, &ctx.soap->fault->SOAP_ENV__Code->SOAP_ENV__Subcode->SOAP_ENV__Value);
    soap_faultdetail(ctx.soap);
    EXPECT_NE(ctx.soap->fault->SOAP_ENV__Detail, nullptr);

    // Versions 1 and 0 both map to the 1.1 fields of the same fault record, even though it already
    // holds the 1.2 parts.
    for (short version : {1, 0}) {
        ctx.soap->version = version;
        EXPECT_EQ(soap_faultstring(ctx.soap), &ctx.soap->fault->faultstring) << version;
        EXPECT_EQ(soap_faultcode(ctx.soap), &ctx.soap->fault->faultcode) << version;
    }
    ctx.soap->fault->faultcode = soap_strdup(ctx.soap, "SOAP-ENV:Client");
    ctx.soap->version = 1;
    // Under 1.1 there is no separate subcode, so the fault code itself is returned.
    EXPECT_STREQ(soap_fault_subcode(ctx.soap), "SOAP-ENV:Client");
}

TEST(SoapEnvelope, ReadsSoap11FaultDetailAsTextOrMarkup)
{
    {
        Context ctx;
        std::istringstream input(Fault11("<detail>no such card</detail>"));
        ASSERT_EQ(ctx.OpenBody(input), SOAP_OK);
        ASSERT_EQ(soap_getfault(ctx.soap), SOAP_OK);
        EXPECT_EQ(ctx.soap->version, 1);
        EXPECT_STREQ(*soap_faultstring(ctx.soap), "Card unknown");
        EXPECT_STREQ(*soap_faultdetail(ctx.soap), "no such card");
    }
    {
        Context ctx;
        // When the detail holds an element rather than text, it is kept as an XML string that
        // includes the child markup.
        std::istringstream input(Fault11("<detail><reason code=\"7\">locked</reason></detail>"));
        ASSERT_EQ(ctx.OpenBody(input), SOAP_OK);
        ASSERT_EQ(soap_getfault(ctx.soap), SOAP_OK);
        const std::string markup = *soap_faultdetail(ctx.soap);
        EXPECT_NE(markup.find("<reason"), std::string::npos) << markup;
        EXPECT_NE(markup.find("locked</reason>"), std::string::npos) << markup;
    }
}

TEST(SoapEnvelope, ReadsSoap12FaultIntoCodeAndReason)
{
    Context ctx;
    std::istringstream input(Envelope12
                             + "<env:Body><env:Fault><env:Code><env:Value>env:Sender</env:Value>"
                               "<env:Subcode><env:Value>env:Bad</env:Value></env:Subcode></env:Code>"
                               "<env:Reason><env:Text xml:lang=\"en\">Refused</env:Text></env:Reason>"
                               "</env:Fault></env:Body></env:Envelope>");
    ASSERT_EQ(ctx.OpenBody(input), SOAP_OK);
    ASSERT_EQ(soap_getfault(ctx.soap), SOAP_OK);
    // The 1.2 envelope namespace alone sets the context's version to 2 on receipt.
    EXPECT_EQ(ctx.soap->version, 2);
    EXPECT_STREQ(*soap_faultstring(ctx.soap), "Refused");
    ASSERT_NE(soap_fault_subcode(ctx.soap), nullptr);
    // Only a substring is matched, because the prefix of the QName may be rewritten when it is
    // read.
    EXPECT_NE(std::string(soap_fault_subcode(ctx.soap)).find("Bad"), std::string::npos);
}

TEST(SoapEnvelope, MalformedFaultLeavesNoFaultRecord)
{
    Context ctx;
    // The input ends inside faultstring, so parsing fails before the fault is complete.
    std::istringstream input(Envelope11 + "<SOAP-ENV:Body><SOAP-ENV:Fault><faultstring>x");
    ASSERT_EQ(ctx.OpenBody(input), SOAP_OK);
    EXPECT_NE(soap_getfault(ctx.soap), SOAP_OK);
    // A failed parse leaves no partial fault record behind.
    EXPECT_EQ(ctx.soap->fault, nullptr);
}

TEST(SoapEnvelope, HeaderIsWrittenOnlyForASoapVersion)
{
    for (short version : {0, 1}) {
        Context ctx;
        std::ostringstream out;
        ctx.soap->os = &out;
        soap_header(ctx.soap);
        ASSERT_NE(ctx.soap->header, nullptr);
        soap_begin_send(ctx.soap);
        ctx.soap->version = version; // set after the send starts, which picks its own
        soap_serializeheader(ctx.soap);
        EXPECT_EQ(soap_putheader(ctx.soap), SOAP_OK);
        soap_end_send(ctx.soap);
        ctx.soap->os = nullptr;
        // Version 0 writes nothing; version 1 writes an empty SOAP-ENV:Header element.
        if (version == 0)
            EXPECT_EQ(out.str(), "");
        else
            EXPECT_NE(out.str().find("></SOAP-ENV:Header>"), std::string::npos) << out.str();
    }
}

TEST(SoapEnvelope, HeaderEntriesAreSkippedUnlessTheyMustBeUnderstood)
{
    const std::string plain = Envelope11
        + "<SOAP-ENV:Header><Trace>1</Trace></SOAP-ENV:Header><SOAP-ENV:Body/></SOAP-ENV:Envelope>";
    const std::string must = Envelope11
        + "<SOAP-ENV:Header><Trace SOAP-ENV:mustUnderstand=\"1\">1</Trace></SOAP-ENV:Header>"
          "<SOAP-ENV:Body/></SOAP-ENV:Envelope>";
    {
        // Strict mode is used so that any skipping of unknown header entries is a deliberate rule,
        // not leniency.
        Context ctx(SOAP_XML_STRICT);
        std::istringstream input(plain);
        ctx.soap->is = &input;
        ASSERT_EQ(soap_begin_recv(ctx.soap), SOAP_OK);
        ASSERT_EQ(soap_envelope_begin_in(ctx.soap), SOAP_OK);
        EXPECT_EQ(soap_getheader(ctx.soap), SOAP_OK);
        // The unknown entry is skipped, but the header record is still made.
        EXPECT_NE(ctx.soap->header, nullptr);
    }
    {
        Context ctx(SOAP_XML_STRICT);
        std::istringstream input(must);
        ctx.soap->is = &input;
        ASSERT_EQ(soap_begin_recv(ctx.soap), SOAP_OK);
        ASSERT_EQ(soap_envelope_begin_in(ctx.soap), SOAP_OK);
        EXPECT_NE(soap_getheader(ctx.soap), SOAP_OK);
        // The same entry marked mustUnderstand="1" makes the header read fail with
        // SOAP_MUSTUNDERSTAND.
        EXPECT_EQ(ctx.soap->error, SOAP_MUSTUNDERSTAND);
    }
}
