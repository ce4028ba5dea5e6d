#pragma once

#include <string>

struct soap;

namespace Dov::Ziruvorozo::Cas {

// The fault of the context's last failed call as text for an exception
// message: "<fault string>. <detail>." or "<fault string>."; empty for a null
// context or one without a fault string. Creates the fault and detail records
// when missing, as the runtime's accessors do.
std::string GetSoapError(struct soap* soap);

} // namespace Dov::Ziruvorozo::Cas
