/*
 * Start copies the host's search template into entries it owns, so the host's buffers need not
 * outlive the call, and sets position to 0. Matches then tests every copied entry against an
 * object through IsMatch. End drops the copy, resets position and clears the active flag.
 */
#include "pkcs11/FindOperation.h"

#include "pkcs11/Pkcs11Object.h"

namespace Dov::Ziruvorozo::Pkcs11 {

void FindOperation::Start(const CK_ATTRIBUTE* given, CK_ULONG entryCount)
{
    entries.clear();
    if (given != nullptr) {
        for (CK_ULONG i = 0; i < entryCount; ++i) {
            // A null value keeps an empty entry, whatever ulValueLen says.
            const auto* first = static_cast<const std::uint8_t*>(given[i].pValue);
            entries.push_back(
                {given[i].type, first == nullptr ? Terminal::bytes() : Terminal::bytes(first, first + given[i].ulValueLen)});
        }
    }
    position = 0;
    active = true;
}

void FindOperation::End()
{
    entries.clear();
    position = 0;
    active = false;
}

bool FindOperation::Matches(const Pkcs11Object& object) const
{
    for (const Entry& entry : entries) {
        const CK_ATTRIBUTE wanted{entry.type, const_cast<std::uint8_t*>(entry.data.data()), entry.data.size()};
        if (!object.IsMatch(wanted))
            return false;
    }
    return true;
}

} // namespace Dov::Ziruvorozo::Pkcs11
