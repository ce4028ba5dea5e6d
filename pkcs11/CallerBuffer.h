#pragma once

#include "pkcs11/Cryptoki30.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Pkcs11 {

// The caller-buffer rules of PKCS #11, in one place.
class CallerBuffer {
public:
    // A text field of a PKCS #11 structure: the text, cut to the field, then
    // blanks up to its full width; no terminating zero.
    template <std::size_t Size>
    static void Pad(CK_UTF8CHAR (&field)[Size], const std::string& text)
    {
        std::memset(field, ' ', Size);
        std::memcpy(field, text.data(), std::min(text.size(), Size));
    }

    // A list: a null list asks for the count; otherwise the entries are
    // written while there is room, and a list that did not fit gets
    // CKR_BUFFER_TOO_SMALL. *count always ends as the number of entries.
    template <typename T>
    static CK_RV WriteList(const std::vector<T>& entries, T* list, CK_ULONG* count)
    {
        const CK_ULONG needed = static_cast<CK_ULONG>(entries.size());
        if (list == nullptr) {
            *count = needed;
            return CKR_OK;
        }
        const CK_ULONG room = *count;
        for (CK_ULONG i = 0; i < needed && i < room; ++i)
            list[i] = entries[i];
        *count = needed;
        return room < needed ? CKR_BUFFER_TOO_SMALL : CKR_OK;
    }

    // A byte result of known length: a null buffer asks for the length, a
    // buffer shorter than the length gets CKR_BUFFER_TOO_SMALL; both only set
    // *length. Returns true when the caller's buffer takes the result.
    static bool Fits(CK_BYTE_PTR buffer, CK_ULONG_PTR length, CK_ULONG needed, CK_RV& result)
    {
        const CK_ULONG room = *length;
        *length = needed;
        if (buffer == nullptr) {
            result = CKR_OK;
            return false;
        }
        if (room < needed) {
            result = CKR_BUFFER_TOO_SMALL;
            return false;
        }
        result = CKR_OK;
        return true;
    }

    // A byte result under the same rule: copied when the buffer takes it.
    template <typename Bytes>
    static CK_RV Deliver(const Bytes& held, CK_BYTE_PTR buffer, CK_ULONG_PTR length)
    {
        CK_RV result = CKR_OK;
        if (Fits(buffer, length, static_cast<CK_ULONG>(held.size()), result) && !held.empty())
            std::memcpy(buffer, held.data(), held.size());
        return result;
    }

    // Whether a call's result ends its operation: everything but a length
    // query and a buffer that was too small does.
    static bool EndsOperation(const CK_BYTE* output, CK_RV result)
    {
        return !(result == CKR_BUFFER_TOO_SMALL || (output == nullptr && result == CKR_OK));
    }

    // Bytes the caller hands in: a length needs a pointer, and the length
    // that means "unavailable" is no length at all.
    static bool IsGiven(const void* pointer, CK_ULONG length)
    {
        return length != CK_UNAVAILABLE_INFORMATION && (pointer != nullptr || length == 0);
    }

    // A template whose every value is there for its length (a null template
    // only with no entries).
    static bool IsGivenTemplate(const CK_ATTRIBUTE* entries, CK_ULONG entryCount)
    {
        if (entries == nullptr)
            return entryCount == 0;
        for (CK_ULONG i = 0; i < entryCount; ++i)
            if (!IsGiven(entries[i].pValue, entries[i].ulValueLen))
                return false;
        return true;
    }
};

} // namespace Dov::Ziruvorozo::Pkcs11
