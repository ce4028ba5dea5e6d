// Feeds arbitrary bytes, as the HTTP reply of the remote card-authentication
// service, to the binding's receive stubs the client uses, and walks whatever
// they accept: no crash, no leak, no read outside the records.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "Cas/SoapError.h"
#include "Cas/ZARUraRiruzodH.h"

namespace {

unsigned Touch(const ZARUraRiruzod::xsd__hexBinary& value)
{
    unsigned sum = 0;
    if (value.__ptr != nullptr)
        for (int i = 0; i < value.__size; ++i)
            sum += value.__ptr[i];
    return sum;
}

unsigned Walk(const ZARUraRiruzod::cardAction& action)
{
    unsigned sum = static_cast<unsigned>(action.id.size()) + action.type;
    for (const auto& certificate : action.certificates)
        sum += static_cast<unsigned>(certificate.privateKey.size() + certificate.value.size()) + certificate.type;
    if (const ZARUraRiruzod::cardActionRequest* r = action.request)
        sum += static_cast<unsigned>(r->id.size() + r->officeName.size() + r->officeContact.size() + r->officer.size()
                                     + r->cardId.size() + r->userName.size() + r->userOib.size());
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the operation whose reply is read.
    std::istringstream input(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    struct soap* soap = soap_new();
    soap->is = &input;
    unsigned sum = 0;
    switch (data[0] % 4) {
    case 0: {
        ZARUraRiruzod::xsd__hexBinary out;
        if (ZARUraRiruzod::soap_recv_MutualAuthenticate(soap, out) == SOAP_OK)
            sum += Touch(out);
        break;
    }
    case 1: {
        ZARUraRiruzod::xsd__hexBinary out;
        if (ZARUraRiruzod::soap_recv_VerifyMutualAuthenticate(soap, out) == SOAP_OK)
            sum += Touch(out);
        break;
    }
    case 2: {
        ZARUraRiruzod::xsd__hexBinary out;
        if (ZARUraRiruzod::soap_recv_GenerateRandom(soap, out) == SOAP_OK)
            sum += Touch(out);
        break;
    }
    default: {
        ZARUraRiruzod::cardAction out;
        if (ZARUraRiruzod::soap_recv_GetCardAction(soap, out) == SOAP_OK)
            sum += Walk(out);
        break;
    }
    }
    // What a failed call turns into for the exception text.
    sum += static_cast<unsigned>(Dov::Ziruvorozo::Cas::GetSoapError(soap).size());
    volatile unsigned sink = sum;
    (void)sink;
    soap->is = nullptr;
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
    return 0;
}
