#pragma once

#include "tests/vcard/CardImageFactory.h"
#include "tests/vcard/CardTlv.h"

#include <array>

namespace Dov::Ziruvorozo::Terminal::Standins {

using Vcard::Bytes;

// Makes document security objects the way a signing service would: the
// SHA-256 hashes of the present data groups in a hash list (version 0), signed
// as CMS SignedData under a document-signer key of a test CA made when the
// signer is built, wrapped in the application tag 77 with a two-byte length.
class SodSigner {
public:
    SodSigner();

    // Data groups 1 to 16 (index 0 is group 1); empty groups are left out of the list.
    Bytes SecurityObject(const std::array<Bytes, 16>& dataGroups) const;

    // True when `object` is exactly one 77 82 element holding SignedData that
    // verifies under this signer's CA and whose hash list is that of the
    // given data groups (1 to the size given; groups past it count as empty).
    bool Verifies(const Bytes& object, const std::vector<Bytes>& dataGroups) const;

    // The hash list alone, in DER, as the signed content carries it.
    static Bytes HashList(const std::array<Bytes, 16>& dataGroups);

    const Vcard::TestCa& Ca() const { return ca; }
    const Vcard::CertificateHandle& Certificate() const { return certificate; }

private:
    Vcard::TestCa ca;
    Vcard::KeyHandle key;
    Vcard::CertificateHandle certificate;
};

} // namespace Dov::Ziruvorozo::Terminal::Standins
