#include "pkcs11/EntryFrame.h"

#include "pkcs11/ResultNames.h"

namespace Dov::Ziruvorozo::Pkcs11 {

namespace {

// Whether a line of that level is written at all: the lines of every call
// are built only when they are.
bool Writes(Terminal::LogLevel level)
{
    const Terminal::Log* log = ModuleState::Instance().log;
    return log->Enabled() && log->IsEnabled(level);
}

// The exit line of a failed call whose cause is known, at Error.
void WriteFailedExit(const char* name, CK_RV result, const char* kind, const char* cause) noexcept
{
    try {
        EntryFrame::Write(Terminal::LogLevel::Error, "EXIT ",
                          std::string(name) + " with " + ResultNames::Name(result) + ". " + kind + ": " + cause);
    } catch (...) {
    }
}

} // namespace

void EntryFrame::Write(Terminal::LogLevel level, const char* prefix, const std::string& text) noexcept
{
    try {
        if (Writes(level))
            ModuleState::Instance().log->Append(level, prefix + text);
    } catch (...) {
        // A line that cannot be built is lost; the result stands.
    }
}

void EntryFrame::Write(Terminal::LogLevel level, const char* prefix, const char* text) noexcept
{
    try {
        if (Writes(level))
            ModuleState::Instance().log->Append(level, std::string(prefix) + text);
    } catch (...) {
    }
}

void EntryFrame::WriteExit(const char* name, CK_RV result, const std::string& cause) noexcept
{
    // Only the card library's failures are noted as causes.
    if (result != CKR_OK && !cause.empty()) {
        WriteFailedExit(name, result, "Terminal exception", cause.c_str());
        return;
    }
    try {
        if (Writes(Terminal::LogLevel::Debug))
            Write(Terminal::LogLevel::Debug, "EXIT ", std::string(name) + " with " + ResultNames::Name(result));
    } catch (...) {
    }
}

CK_RV EntryFrame::Failed(const char* name, const Terminal::TerminalException& e) noexcept
{
    const CK_RV result = CardFailureResult::Of(e, CardFailureResult::Work::Frame);
    WriteFailedExit(name, result, "Terminal exception", e.what());
    return result;
}

CK_RV EntryFrame::GeneralError(const char* name, const std::exception& e) noexcept
{
    const CK_RV result = CardFailureResult::Of(e, CardFailureResult::Work::Frame);
    WriteFailedExit(name, result, "Exception", e.what());
    return result;
}

CK_RV EntryFrame::Unhandled(const char* name) noexcept
{
    const CK_RV result =
        CardFailureResult::Of(CardFailureResult::Failure::Unknown, CardFailureResult::Work::Frame);
    try {
        Write(Terminal::LogLevel::Error, "EXIT ", std::string(name) + " " + ResultNames::Name(result) +
                                                      ". Unhandled exception.");
    } catch (...) {
    }
    return result;
}

} // namespace Dov::Ziruvorozo::Pkcs11
