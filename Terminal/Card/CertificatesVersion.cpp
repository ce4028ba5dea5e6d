/*
 * Builds the certificate-version object as a named one-byte card value.
 */
#include "Terminal/Card/CertificatesVersion.h"

namespace Dov::Ziruvorozo::Terminal {

CertificatesVersion::CertificatesVersion(const std::string& name) : SimpleCardObject<unsigned char>(name) {}

} // namespace Dov::Ziruvorozo::Terminal
