/*
 * Runs one session's digest in software on an OpenSSL EVP context: Start, then data fed in one
 * call or in parts, then Final. The mechanism picks the EVP digest, and the state field records
 * whether anything was started and whether parts were given; Feed and Final refuse to work while
 * the state is None. The context is allocated once and reused: Start reinitialises it and End
 * resets it without freeing it, so it is released only when the object is destroyed.
 */
#include "pkcs11/DigestOperation.h"

#include "pkcs11/CallerBuffer.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace Dov::Ziruvorozo::Pkcs11 {

namespace {

// Maps a mechanism to its OpenSSL digest. IsSupported, LengthOf and Start all test for the nullptr
// returned for any other mechanism.
const EVP_MD* DigestOf(CK_MECHANISM_TYPE type)
{
    switch (type) {
    case CKM_MD5:
        return EVP_md5();
    case CKM_SHA_1:
        return EVP_sha1();
    case CKM_SHA256:
        return EVP_sha256();
    case CKM_SHA384:
        return EVP_sha384();
    case CKM_SHA512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

// OpenSSL takes lengths as size_t; a CK_ULONG always fits on the platforms
// the module is built for.
static_assert(sizeof(CK_ULONG) <= sizeof(std::size_t));

} // namespace

void DigestOperation::ContextFree::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

DigestOperation::DigestOperation() = default;
DigestOperation::~DigestOperation() = default;

bool DigestOperation::IsSupported(CK_MECHANISM_TYPE type)
{
    return DigestOf(type) != nullptr;
}

CK_ULONG DigestOperation::LengthOf(CK_MECHANISM_TYPE type)
{
    const EVP_MD* md = DigestOf(type);
    // EVP gives the size in bytes, for example 32 for CKM_SHA256; an unsupported or unset
    // mechanism, such as the 0 that End leaves, gives 0.
    return md == nullptr ? 0 : static_cast<CK_ULONG>(EVP_MD_get_size(md));
}

void DigestOperation::Start(CK_MECHANISM_TYPE type)
{
    const EVP_MD* md = DigestOf(type);
    if (md == nullptr)
        throw std::invalid_argument("Digest mechanism not supported.");
    // The context is created on the first Start only; later calls reuse it.
    if (!context) {
        context.reset(EVP_MD_CTX_new());
        if (!context)
            throw std::bad_alloc();
    }
    // Reinitialising with the new digest discards anything fed before, whatever state the
    // operation was in.
    if (EVP_DigestInit_ex(context.get(), md, nullptr) != 1)
        throw std::runtime_error("Unable to start the digest.");
    mechanism = type;
    state = State::Initialised;
}

void DigestOperation::End()
{
    state = State::None;
    mechanism = 0;
    // The reset clears the digest but keeps the allocation for the next Start.
    if (context)
        EVP_MD_CTX_reset(context.get());
}

CK_RV DigestOperation::DigestAll(const CK_BYTE* data, CK_ULONG length, CK_BYTE_PTR digest,
                                 CK_ULONG_PTR digestLength)
{
    CK_RV result = CKR_OK;
    // The buffer check comes first, so a length query or a short buffer returns before any data is
    // fed, and the call can be repeated with the operation unchanged.
    if (!CallerBuffer::Fits(digest, digestLength, LengthOf(mechanism), result))
        return result;
    // The state is left as it is and does not become Gathering, because these data are the whole
    // message.
    Feed(data, length);
    return Final(digest, digestLength);
}

void DigestOperation::Update(const CK_BYTE* part, CK_ULONG length)
{
    Feed(part, length);
    // Set only after Feed succeeded; a part that fails leaves the state as it was.
    state = State::Gathering;
}

void DigestOperation::Feed(const CK_BYTE* data, CK_ULONG length)
{
    if (state == State::None)
        throw std::logic_error("No digest operation.");
    // A zero-length part skips OpenSSL, so a null pointer with length 0 is accepted.
    if (length != 0 && EVP_DigestUpdate(context.get(), data, length) != 1)
        throw std::runtime_error("Unable to digest the data.");
}

CK_RV DigestOperation::Final(CK_BYTE_PTR digest, CK_ULONG_PTR digestLength)
{
    if (state == State::None)
        throw std::logic_error("No digest operation.");
    CK_RV result = CKR_OK;
    // Needed here for the multi-part path; on the DigestAll path it passes a second time.
    if (!CallerBuffer::Fits(digest, digestLength, LengthOf(mechanism), result))
        return result;
    // OpenSSL reports the length written as an unsigned int, which is then copied into the
    // caller's CK_ULONG.
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &written) != 1)
        throw std::runtime_error("Unable to finish the digest.");
    *digestLength = written;
    // The state is left as it is; ending the operation is left to End.
    return CKR_OK;
}

} // namespace Dov::Ziruvorozo::Pkcs11
