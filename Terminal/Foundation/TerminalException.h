#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// Every failure of the card library carries one of these codes; callers at the
// PKCS#11 boundary and in the card manager branch on them (-10 reset, -13 removed).
enum class ErrorCode : std::int32_t {
    InternalError = -1,
    NotImplemented = -2,
    InvalidState = -3,
    InvalidArgument = -4,
    InvalidResponse = -5,
    PinVerificationFailed = -6,
    ProfileDenied = -7,
    SecureChannelCorrupt = -8,
    OutOfMemory = -9,
    ConnectionReset = -10,
    InvalidConfiguration = -11,
    InvalidOperation = -12,
    CardRemoved = -13,
    OpenFileFailed = -14,
    InvalidFileFormat = -15,
    InvalidPassword = -16,
    PrivateKeyMissing = -17,
    UserCertificateNotFound = -18,
    InvalidPrivateKeyType = -19,
    InvalidPrivateKeySize = -20,
    UserCancelled = -21,
    PrivateKeyExpired = -22,
    CertificateExpired = -23,
    CertificateNotYetValid = -24,
    CertificateNotValid = -25,
    CertificateRevoked = -26,
    CrlUnavailable = -27,
    CrlInvalid = -28,
    InternalServerError = -29,
    InvalidInputParameter = -30,
    MissingInputParameter = -31,
    NoCertificates = -32,
    ResourceUnavailable = -33,
    PrivateKeyUnavailable = -34,
    InvalidRequest = -35,
    CardNotPresent = -36,
    CardNotSupported = -37,
    RequestTimeout = -38,
};

struct ErrorEntry {
    std::int32_t code;
    const char* message;
};

// The standard message of every code. Raising sites pass their own sentence;
// the table is the reference list of codes, nothing looks messages up in it.
inline constexpr std::array<ErrorEntry, 38> ERRORS{{
    {-1, "Internal error has occured."},
    {-2, "The operation is not implemented."},
    {-3, "Invalid internal object state permits further execution."},
    {-4, "Passed method argument value not within desired parameters."},
    {-5, "APDU response is invalid."},
    {-6, "PIN verification failed."},
    {-7, "Card profile doesn't allow the operation."},
    {-8, "Secure channel is corrupt."},
    {-9, "Unable to allocate memory."},
    {-10, "Smart card connection has been reset."},
    {-11, "Invalid configuration detected."},
    {-12, "Invalid operation."},
    {-13, "Card has been removed."},
    {-14, "Open file failed."},
    {-15, "Invalid file format."},
    {-16, "Invalid password."},
    {-17, "Private key is missing."},
    {-18, "User certificate not found."},
    {-19, "Private key type is not valid."},
    {-20, "Private key size is not valid."},
    {-21, "User cancelled the operation."},
    {-22, "Private key usage time period has expired."},
    {-23, "Certificate time period has expired."},
    {-24, "Certificate not yet valid."},
    {-25, "Certificate not valid."},
    {-26, "Certificate is revoked."},
    {-27, "Unable to get CRL during certificate verification."},
    {-28, "CRL is expired, not yet valid or has invalid signature."},
    {-29, "Internal server error has occured."},
    {-30, "Input parameter is invalid."},
    {-31, "Required input parameter is missing."},
    {-32, "No certificates were found."},
    {-33, "The resource you are looking is not available."},
    {-34, "Private key is not available."},
    {-35, "Invalid request was sent to the service."},
    {-36, "Card is not present."},
    {-37, "Card is not supported."},
    {-38, "Request timeout reached."},
}};

// The one exception type of the card library. Immutable once built; what()
// reads "<message>[ <details>] Error code [<code>]".
//
// A card's refusal also travels as a number: `statusWord` holds the status
// word (0x6982, 0x63C2, ...) whenever one caused the failure, 0 otherwise, so
// callers branch on it instead of parsing the message. An exception raised in
// place of another (a card failure turned into -1, say) keeps the original as
// its `cause`.
class TerminalException : public std::exception {
public:
    TerminalException(ErrorCode code, const std::string& message, const std::string& details = std::string(),
                      std::uint16_t statusWord = 0, std::shared_ptr<const TerminalException> cause = nullptr);
    TerminalException(const TerminalException&) = default;
    ~TerminalException() override = default;

    const char* what() const noexcept override { return whatText.c_str(); }

    std::int32_t Code() const noexcept { return static_cast<std::int32_t>(code); }
    std::uint16_t StatusWord() const noexcept { return statusWord; }
    const std::shared_ptr<const TerminalException>& Cause() const noexcept { return cause; }

    const ErrorCode code;
    const std::string message;
    const std::string details;
    const std::string whatText;
    const std::uint16_t statusWord;
    const std::shared_ptr<const TerminalException> cause;
};

// -5 with the status word as its message ("6A82") and as its number: how a
// refused command is reported everywhere in the library.
TerminalException StatusWordException(std::uint16_t statusWord);

} // namespace Dov::Ziruvorozo::Terminal
