#include "pkcs11/KeyOperation.h"

#include "pkcs11/Pkcs11Object.h"

namespace Dov::Ziruvorozo::Pkcs11 {

namespace {

// Gives the memory back, which wipes it: a plaintext or gathered data must
// not linger in a buffer's spare room.
void Release(Terminal::bytes& held)
{
    Terminal::bytes().swap(held);
}

} // namespace

void KeyOperation::Start(const CK_MECHANISM& given, std::shared_ptr<Pkcs11Object> object)
{
    const auto* first = static_cast<const std::uint8_t*>(given.pParameter);
    parameter = first == nullptr ? Terminal::bytes() : Terminal::bytes(first, first + given.ulParameterLen);
    mechanism = given.mechanism;
    key = std::move(object);
    Release(data);
    Release(result);
    contextLogin = false;
    contextLoginFailed = false;
    state = State::Initialised;
}

void KeyOperation::End()
{
    state = State::None;
    mechanism = 0;
    parameter.clear();
    key.reset();
    Release(data);
    Release(result);
    contextLogin = false;
    contextLoginFailed = false;
}

void KeyOperation::Append(const CK_BYTE* part, CK_ULONG length)
{
    data.insert(data.end(), part, part + length);
    state = State::Gathering;
}

} // namespace Dov::Ziruvorozo::Pkcs11
