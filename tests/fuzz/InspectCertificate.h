#pragma once

#include "Terminal/Card/Certificate.h"

namespace Dov::Ziruvorozo::Terminal::Fuzz {

// Parses a certificate and asks it everything the layers above ask, on a
// copy as they hold it. Malformed input raises TerminalException.
inline void InspectCertificate(const bytes& der)
{
    Certificate certificate(der);
    Certificate copy = certificate;
    copy.GetPublicKeyData();
    copy.GetECName();
    copy.IsAllowSignature();
    copy.IsAllowEncipherment();
    copy.IsAllowAgreement();
    copy.IsAllowClientAuthentication();
    copy.GetIssuerDer();
    copy.GetSubjectDer();
    copy.GetSerialNumberDer();
    copy.GetSubjectX509Name("CN");
}

} // namespace Dov::Ziruvorozo::Terminal::Fuzz
