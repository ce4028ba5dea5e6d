#include "pkcs11/SessionObjects.h"

namespace Dov::Ziruvorozo::Pkcs11 {

std::vector<std::shared_ptr<Pkcs11Object>> SessionObjects::Make(Terminal::Card&,
                                                                const std::vector<SessionCertificate>&)
{
    // The attribute tables of certificates and keys are not built yet: a
    // session shows no objects until they are.
    return {};
}

} // namespace Dov::Ziruvorozo::Pkcs11
