#pragma once

#include "pkcs11/Cryptoki30.h"

#include <cstdint>
#include <memory>

struct evp_md_ctx_st;

namespace Dov::Ziruvorozo::Pkcs11 {

// The digest operation of one session, computed in software with OpenSSL.
// Data given in parts are digested as they come, so a long multi-part
// digest holds no copy of its input.
class DigestOperation {
public:
    enum class State : std::uint8_t {
        None = 0,
        // Started; the single-part C_Digest is expected.
        Initialised = 1,
        // Parts were given; only more parts or C_DigestFinal may follow.
        Gathering = 2,
    };

    DigestOperation();
    ~DigestOperation();

    DigestOperation(const DigestOperation&) = delete;
    DigestOperation& operator=(const DigestOperation&) = delete;

    // MD5, SHA-1, SHA-256, SHA-384 and SHA-512.
    static bool IsSupported(CK_MECHANISM_TYPE type);
    // The digest length of a supported mechanism, 0 for any other.
    static CK_ULONG LengthOf(CK_MECHANISM_TYPE type);

    // Starts afresh with a supported mechanism, dropping what was gathered.
    void Start(CK_MECHANISM_TYPE type);
    void End();
    State GetState() const { return state; }

    // The digest of `data` alone (single part). Both also follow the length
    // rule: a null `digest` asks for the length and a short buffer gets
    // CKR_BUFFER_TOO_SMALL; neither computes anything.
    CK_RV DigestAll(const CK_BYTE* data, CK_ULONG length, CK_BYTE_PTR digest, CK_ULONG_PTR digestLength);
    // Digests one more part; the operation is then multi-part.
    void Update(const CK_BYTE* part, CK_ULONG length);
    CK_RV Final(CK_BYTE_PTR digest, CK_ULONG_PTR digestLength);

private:
    void Feed(const CK_BYTE* data, CK_ULONG length);

    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const;
    };

    State state = State::None;
    CK_MECHANISM_TYPE mechanism = 0;
    std::unique_ptr<evp_md_ctx_st, ContextFree> context;
};

} // namespace Dov::Ziruvorozo::Pkcs11
