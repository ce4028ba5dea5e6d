// Object search, attribute access and destruction in a session.
#include "pkcs11/Pkcs11Session.h"

#include "pkcs11/CallerBuffer.h"
#include "pkcs11/ModuleState.h"
#include "pkcs11/Pkcs11Object.h"

namespace Dov::Ziruvorozo::Pkcs11 {

namespace {

// The search's debug lines, built only when they are written.
bool Debugging()
{
    // Both the log's own switch and its debug level must be on, and callers use the result to skip
    // building debug strings that would only be dropped.
    const Terminal::Log* log = ModuleState::Instance().log;
    return log->Enabled() && log->IsEnabled(Terminal::LogLevel::Debug);
}

void Debug(const std::string& line)
{
    ModuleState::Instance().log->Append(Terminal::LogLevel::Debug, line);
}

// The shape of a key made by C_DeriveKey: a session object holding a
// generic secret.
bool IsDerivedKey(const Pkcs11Object& object)
{
    // An object counts as derived only if all three templates match: CKA_TOKEN false, key type
    // CKK_GENERIC_SECRET and class CKO_SECRET_KEY, so any token object or other kind of key is
    // refused.
    CK_BBOOL no = CK_FALSE;
    CK_KEY_TYPE generic = CKK_GENERIC_SECRET;
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    return object.IsMatch({CKA_TOKEN, &no, sizeof(no)}) && object.IsMatch({CKA_KEY_TYPE, &generic, sizeof(generic)}) &&
           object.IsMatch({CKA_CLASS, &secret, sizeof(secret)});
}

} // namespace

// The token is checked before the template. A template that fails CallerBuffer::IsGivenTemplate
// returns before _find.Start, so any search already running is left as it was.
CK_RV Pkcs11Session::FindObjectsInit(CK_ATTRIBUTE_PTR entries, CK_ULONG entryCount)
{
    const CK_RV token = CheckToken();
    if (token != CKR_OK)
        return token;
    if (!CallerBuffer::IsGivenTemplate(entries, entryCount))
        return CKR_ARGUMENTS_BAD;
    // A search still running is simply started again.
    _find.Start(entries, entryCount);
    return CKR_OK;
}

// The search resumes at _find.position, so successive calls page through _objects. For example,
// with five matching objects and maxObjectCount 2, the calls return 2, 2, 1 and then 0 handles.
CK_RV Pkcs11Session::FindObjects(CK_OBJECT_HANDLE_PTR objects, CK_ULONG maxObjectCount, CK_ULONG_PTR objectCount)
{
    if (!_find.IsActive())
        return CKR_OPERATION_NOT_INITIALIZED;
    if (objects == nullptr || maxObjectCount == 0 || objectCount == nullptr)
        return CKR_ARGUMENTS_BAD;
    const CK_RV token = CheckToken();
    if (token != CKR_OK)
        return token;
    const bool debugging = Debugging();
    if (debugging)
        Debug("FindObjects on session " + std::to_string(_handle) + ", max: " + std::to_string(maxObjectCount) +
              ", currentCount: " + std::to_string(*objectCount) + ".");

    // Private keys stay hidden until a user logs in.
    const bool loggedIn = _login->IsLoggedIn();
    // found counts the handles written so far and is also the next index into objects, so it never
    // goes past maxObjectCount.
    CK_ULONG found = 0;
    for (; _find.position < _objects.size() && found < maxObjectCount; ++_find.position) {
        const auto& object = _objects[_find.position];
        // Three kinds of place are skipped: those DestroyObject emptied, non-public objects while
        // no user is logged in, and objects the template rejects. The position still moves past
        // them, so this search never looks at them again.
        if (!object || (!loggedIn && !object->IsPublic()) || !_find.Matches(*object))
            continue;
        if (debugging)
            Debug("FindObjects found object " + std::to_string(object->GetHandle()) + ".");
        objects[found++] = object->GetHandle();
    }
    *objectCount = found;
    if (debugging)
        Debug("FindObjects found " + std::to_string(found) + " objects.");
    return CKR_OK;
}

// The activity check comes before the token check, so a session with no search gets
// CKR_OPERATION_NOT_INITIALIZED even when the token is gone.
CK_RV Pkcs11Session::FindObjectsFinal()
{
    if (!_find.IsActive())
        return CKR_OPERATION_NOT_INITIALIZED;
    const CK_RV token = CheckToken();
    if (token != CKR_OK)
        return token;
    _find.End();
    return CKR_OK;
}

// No size is ever reported. A valid handle with a non-null size always gets
// CKR_INFORMATION_SENSITIVE, and *size is left unwritten.
CK_RV Pkcs11Session::GetObjectSize(CK_OBJECT_HANDLE object, CK_ULONG_PTR size) const
{
    if (!ObjectOf(object))
        return CKR_OBJECT_HANDLE_INVALID;
    if (size == nullptr)
        return CKR_ARGUMENTS_BAD;
    return CKR_INFORMATION_SENSITIVE;
}

// Only the handle is checked here, with no token check. Validating the template and filling it are
// left to the object's own GetAttributeValue.
CK_RV Pkcs11Session::GetAttributeValue(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR entries, CK_ULONG entryCount) const
{
    const auto found = ObjectOf(object);
    if (!found)
        return CKR_OBJECT_HANDLE_INVALID;
    return found->GetAttributeValue(entries, entryCount);
}

CK_RV Pkcs11Session::SetAttributeValue(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR entries, CK_ULONG entryCount)
{
    const auto found = ObjectOf(object);
    if (!found)
        return CKR_OBJECT_HANDLE_INVALID;
    // The template is validated only for objects that are not read-only. For a read-only object it
    // goes to the object's SetAttributeValue as given, and that call decides the result.
    if (!found->IsReadOnly() && !CallerBuffer::IsGivenTemplate(entries, entryCount))
        return CKR_ARGUMENTS_BAD;
    return found->SetAttributeValue(entries, entryCount);
}

CK_RV Pkcs11Session::DestroyObject(CK_OBJECT_HANDLE object)
{
    const CK_RV token = CheckToken();
    if (token != CKR_OK)
        return token;
    const auto found = ObjectOf(object);
    if (!found)
        return CKR_OBJECT_HANDLE_INVALID;
    // The checks run in this order: token, handle, writable session, then which objects may go. So
    // a read-only session gets CKR_SESSION_READ_ONLY even for a token object.
    if (!IsReadWrite())
        return CKR_SESSION_READ_ONLY;
    // Handles are one-based places in _objects, and the first _tokenObjectCount places hold token
    // objects. With 4 token objects, handle 4 is refused, while handle 5 (index 4) is destroyed if
    // it has the derived-key shape.
    if (object <= _tokenObjectCount || !IsDerivedKey(*found))
        return CKR_TOKEN_WRITE_PROTECTED;
    // The place stays empty: no other object's handle moves, and this one
    // is never given again. An operation that holds the key keeps it alive.
    _objects[object - 1].reset();
    return CKR_OK;
}

} // namespace Dov::Ziruvorozo::Pkcs11
