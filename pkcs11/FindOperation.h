#pragma once

#include "pkcs11/Cryptoki30.h"

#include "Terminal/Foundation/Conversions.h"

#include <vector>

namespace Dov::Ziruvorozo::Pkcs11 {

class Pkcs11Object;

// The object search of one session: its own copy of the host's template and
// the position in the session's object list where the next call goes on.
class FindOperation {
public:
    bool IsActive() const { return active; }
    // Restarts with a copy of the template (the caller has checked that every
    // entry's value is there for its length); an empty template finds all.
    void Start(const CK_ATTRIBUTE* entries, CK_ULONG entryCount);
    void End();
    // Every entry of the template is in the object, with the same length
    // and value bytes.
    bool Matches(const Pkcs11Object& object) const;

    // The position in the object list where the walk goes on.
    std::size_t position = 0;

private:
    struct Entry {
        CK_ATTRIBUTE_TYPE type;
        Terminal::bytes data;
    };

    bool active = false;
    std::vector<Entry> entries;
};

} // namespace Dov::Ziruvorozo::Pkcs11
