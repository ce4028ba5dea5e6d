#pragma once

#include "Terminal/Card/SimpleCardObject.h"

#include <string>

namespace Dov::Ziruvorozo::Terminal {

// An 8-bit check value over the card's certificate files; it changes when a
// certificate on the card changes.
class CertificatesVersion : public SimpleCardObject<unsigned char> {
public:
    explicit CertificatesVersion(const std::string& name);
    ~CertificatesVersion() override = default;
};

} // namespace Dov::Ziruvorozo::Terminal
