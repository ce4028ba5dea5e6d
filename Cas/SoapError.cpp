/*
 * Turns a context's fault string and optional detail into one message ending in a full stop.
 */
#include "Cas/SoapError.h"

#include <stdsoap2.h>

namespace Dov::Ziruvorozo::Cas {

std::string GetSoapError(struct soap* soap)
{
    if (soap == nullptr)
        return std::string();
    const char** faultString = soap_faultstring(soap);
    const char** faultDetail = soap_faultdetail(soap);
    if (faultString == nullptr || *faultString == nullptr)
        return std::string();

    std::string text = *faultString;
    // An empty detail adds nothing, so the text reads "<fault>." and not "<fault>. .".
    if (faultDetail != nullptr && *faultDetail != nullptr && **faultDetail != '\0')
        text.append(". ").append(*faultDetail);
    text += '.';
    return text;
}

} // namespace Dov::Ziruvorozo::Cas
