// Every entry point of the 2.20 function list in every state of the module:
// before C_Initialize, initialised without a session, with an open session on
// a recognised card, and after C_Finalize. The frame's checks decide most
// results: the initialisation check, then the slot or session look-up.
#include "tests/pkcs11/ModuleTest.h"

#include <array>
#include <functional>

namespace Pkcs11Test {
namespace {

// The enumerators' order matters: each value indexes Row::expected and the names in StateName
// directly, so Uninitialised is 0 and Finalised is 3. A new state means widening both arrays in
// step.
enum State { Uninitialised, Initialised, WithSession, Finalised };

// Holds the handles a row's call uses. Enter fills it for the state under test, and the rows read
// it but never change it.
struct Context {
    // Set by Enter from the fixture. The same list serves every state, even before C_Initialize,
    // as the C_GetFunctionList row expects OK in all four.
    CK_FUNCTION_LIST_PTR f;
    // Stays 1 unless Enter opens a session. In the Initialised state no reader exists, so slot 1
    // draws CKR_SLOT_ID_INVALID.
    CK_SLOT_ID slot = 1;
    // Outside WithSession and Finalised, 1 stands for a session that nobody opened.
    CK_SESSION_HANDLE session = 1;
};

struct Row {
    const char* name;
    // The lambdas capture nothing. Apart from the context, they touch only namespace or function
    // statics, so they stay valid after Rows has returned.
    std::function<CK_RV(Context&)> call;
    // Indexed by GetParam() as it stands; for example, expected[2] is the answer with the session
    // open.
    std::array<CK_RV, 4> expected; // by State
};

// Short names, so that most rows' four expected codes fit on one line.
constexpr CK_RV OK = CKR_OK;
constexpr CK_RV NOT_INIT = CKR_CRYPTOKI_NOT_INITIALIZED;
constexpr CK_RV NO_SESSION = CKR_SESSION_HANDLE_INVALID;
constexpr CK_RV NO_SLOT = CKR_SLOT_ID_INVALID;
constexpr CK_RV UNSUPPORTED = CKR_FUNCTION_NOT_SUPPORTED;

// The answer of a call that continues or ends an operation whose Init never ran in this session.
// Each row starts from a freshly opened session, so no Init has run.
constexpr CK_RV NOT_STARTED = CKR_OPERATION_NOT_INITIALIZED;
// Nobody logs in during Enter, so key operations that need the user stop here.
constexpr CK_RV NOT_LOGGED_IN = CKR_USER_NOT_LOGGED_IN;

// The frame's checks (initialisation, then the session), then `withSession`
// on the open session: a read-only session of the signature slot, nobody
// logged in, whose objects are the certificate (1), its public key (2) and
// its private key (3).
constexpr std::array<CK_RV, 4> Checked(CK_RV withSession)
{
    // For example, Checked(OK) for C_Login gives NOT_INIT before C_Initialize and after
    // C_Finalize. It gives NO_SESSION for handle 1 in an initialised module that has no session
    // open.
    return {NOT_INIT, NO_SESSION, withSession, NOT_INIT};
}

// Without the initialisation check: no session exists outside the
// initialised module.
constexpr std::array<CK_RV, 4> Unchecked(CK_RV withSession)
{
    // Unlike Checked, the Uninitialised and Finalised entries are NO_SESSION. These entry points
    // reach the session look-up without first asking whether the module is initialised.
    return {NO_SESSION, NO_SESSION, withSession, NO_SESSION};
}

// These entry points answer the same in every state, ahead of both frame checks. So even
// C_InitToken before C_Initialize yields CKR_FUNCTION_NOT_SUPPORTED.
constexpr std::array<CK_RV, 4> Unsupported{UNSUPPORTED, UNSUPPORTED, UNSUPPORTED, UNSUPPORTED};

// Sixteen bytes (1, 2, 3, then zeros) passed wherever a call takes input data. Each call writes
// the length 16 out itself.
CK_BYTE data[16] = {1, 2, 3};
// The 512-byte output buffer shared by all rows. It also backs the CKA_LABEL attribute and serves
// as the signature argument of the verify calls, which pass 256 of it.
CK_BYTE out[512];
CK_ULONG outLength;

// The output length, reset for each call.
CK_ULONG_PTR length()
{
    // Without this reset, a call that wrote back a shorter length, say 256 after a signature,
    // would hand the next call a buffer claimed to be only 256 bytes long.
    outLength = sizeof(out);
    return &outLength;
}

std::vector<Row> Rows()
{
    // Static, so the capture-free lambdas can take these addresses and the pointers stay valid
    // whenever a row runs, long after Rows has returned.
    static CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
    static CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    // One attribute template reused by get, set, create, copy, generate, unwrap and derive. Its
    // value points at out with the full 512-byte length.
    static CK_ATTRIBUTE label{CKA_LABEL, out, sizeof(out)};
    static CK_OBJECT_HANDLE object;
    static CK_ULONG count;
    // The array holds seven bytes including the terminating NUL. Every call passes 6, so the NUL
    // never reaches the module.
    static CK_BYTE pin[] = "123456";

    // Each row runs in its own freshly entered state, so no row sees another's effects. The order
    // of rows shows only in the trace output.
    return {
        {"C_Initialize", [](Context& c) { return c.f->C_Initialize(nullptr); },
         {OK, CKR_CRYPTOKI_ALREADY_INITIALIZED, CKR_CRYPTOKI_ALREADY_INITIALIZED, OK}},
        {"C_Finalize", [](Context& c) { return c.f->C_Finalize(nullptr); }, {NOT_INIT, OK, OK, NOT_INIT}},
        {"C_GetInfo", [](Context& c) { CK_INFO info; return c.f->C_GetInfo(&info); }, {NOT_INIT, OK, OK, NOT_INIT}},
        {"C_GetFunctionList", [](Context& c) { CK_FUNCTION_LIST_PTR list; return c.f->C_GetFunctionList(&list); },
         {OK, OK, OK, OK}},
        {"C_GetSlotList", [](Context& c) { CK_SLOT_ID ids[8]; count = 8; return c.f->C_GetSlotList(CK_FALSE, ids, &count); },
         {NOT_INIT, OK, OK, NOT_INIT}},
        {"C_GetSlotInfo", [](Context& c) { CK_SLOT_INFO info; return c.f->C_GetSlotInfo(c.slot, &info); },
         {NOT_INIT, NO_SLOT, OK, NOT_INIT}},
        {"C_GetTokenInfo", [](Context& c) { CK_TOKEN_INFO info; return c.f->C_GetTokenInfo(c.slot, &info); },
         {NOT_INIT, NO_SLOT, OK, NOT_INIT}},
        {"C_GetMechanismList",
         [](Context& c) { CK_MECHANISM_TYPE types[16]; count = 16; return c.f->C_GetMechanismList(c.slot, types, &count); },
         {NOT_INIT, NO_SLOT, OK, NOT_INIT}},
        {"C_GetMechanismInfo",
         [](Context& c) { CK_MECHANISM_INFO info; return c.f->C_GetMechanismInfo(c.slot, CKM_SHA256, &info); },
         {NOT_INIT, NO_SLOT, OK, NOT_INIT}},
        {"C_InitToken", [](Context& c) { return c.f->C_InitToken(c.slot, pin, 6, out); }, Unsupported},
        {"C_InitPIN", [](Context& c) { return c.f->C_InitPIN(c.session, pin, 6); }, Unsupported},
        {"C_SetPIN", [](Context& c) { return c.f->C_SetPIN(c.session, pin, 6, pin, 6); }, Checked(CKR_SESSION_READ_ONLY)},
        {"C_OpenSession",
         [](Context& c) { CK_SESSION_HANDLE h; return c.f->C_OpenSession(c.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h); },
         {NOT_INIT, NO_SLOT, OK, NOT_INIT}},
        {"C_CloseSession", [](Context& c) { return c.f->C_CloseSession(c.session); }, {NOT_INIT, NO_SESSION, OK, NOT_INIT}},
        {"C_CloseAllSessions", [](Context& c) { return c.f->C_CloseAllSessions(c.slot); }, {NOT_INIT, NO_SLOT, OK, NOT_INIT}},
        {"C_GetSessionInfo", [](Context& c) { CK_SESSION_INFO info; return c.f->C_GetSessionInfo(c.session, &info); },
         {NOT_INIT, NO_SESSION, OK, NOT_INIT}},
        {"C_GetOperationState", [](Context& c) { return c.f->C_GetOperationState(c.session, out, length()); }, Unsupported},
        {"C_SetOperationState", [](Context& c) { return c.f->C_SetOperationState(c.session, out, 4, 0, 0); }, Unsupported},
        {"C_Login", [](Context& c) { return c.f->C_Login(c.session, CKU_USER, pin, 6); }, Checked(OK)},
        {"C_Logout", [](Context& c) { return c.f->C_Logout(c.session); }, Checked(NOT_LOGGED_IN)},
        {"C_CreateObject", [](Context& c) { return c.f->C_CreateObject(c.session, &label, 1, &object); }, Unsupported},
        {"C_CopyObject", [](Context& c) { return c.f->C_CopyObject(c.session, 1, &label, 1, &object); }, Unsupported},
        {"C_DestroyObject", [](Context& c) { return c.f->C_DestroyObject(c.session, 1); }, Unchecked(CKR_SESSION_READ_ONLY)},
        {"C_GetObjectSize", [](Context& c) { return c.f->C_GetObjectSize(c.session, 1, &count); }, Checked(CKR_INFORMATION_SENSITIVE)},
        {"C_GetAttributeValue", [](Context& c) { return c.f->C_GetAttributeValue(c.session, 1, &label, 1); },
         Unchecked(OK)},
        {"C_SetAttributeValue", [](Context& c) { return c.f->C_SetAttributeValue(c.session, 1, &label, 1); },
         Unchecked(CKR_ATTRIBUTE_READ_ONLY)},
        {"C_FindObjectsInit", [](Context& c) { return c.f->C_FindObjectsInit(c.session, nullptr, 0); }, Checked(OK)},
        {"C_FindObjects", [](Context& c) { return c.f->C_FindObjects(c.session, &object, 1, &count); }, Checked(NOT_STARTED)},
        {"C_FindObjectsFinal", [](Context& c) { return c.f->C_FindObjectsFinal(c.session); }, Unchecked(NOT_STARTED)},
        {"C_EncryptInit", [](Context& c) { return c.f->C_EncryptInit(c.session, &rsa, 2); }, Checked(NOT_LOGGED_IN)},
        {"C_Encrypt", [](Context& c) { return c.f->C_Encrypt(c.session, data, 16, out, length()); }, Checked(NOT_STARTED)},
        {"C_EncryptUpdate", [](Context& c) { return c.f->C_EncryptUpdate(c.session, data, 16, out, length()); },
         Checked(NOT_STARTED)},
        {"C_EncryptFinal", [](Context& c) { return c.f->C_EncryptFinal(c.session, out, length()); }, Checked(NOT_STARTED)},
        {"C_DecryptInit", [](Context& c) { return c.f->C_DecryptInit(c.session, &rsa, 3); }, Checked(NOT_LOGGED_IN)},
        {"C_Decrypt", [](Context& c) { return c.f->C_Decrypt(c.session, data, 16, out, length()); }, Checked(NOT_STARTED)},
        {"C_DecryptUpdate", [](Context& c) { return c.f->C_DecryptUpdate(c.session, data, 16, out, length()); },
         Checked(NOT_STARTED)},
        {"C_DecryptFinal", [](Context& c) { return c.f->C_DecryptFinal(c.session, out, length()); }, Checked(NOT_STARTED)},
        {"C_DigestInit", [](Context& c) { return c.f->C_DigestInit(c.session, &sha256); },
         {NO_SESSION, NO_SESSION, CKR_USER_NOT_LOGGED_IN, NO_SESSION}},
        {"C_Digest", [](Context& c) { return c.f->C_Digest(c.session, data, 16, out, length()); },
         {NO_SESSION, NO_SESSION, CKR_OPERATION_NOT_INITIALIZED, NO_SESSION}},
        {"C_DigestUpdate", [](Context& c) { return c.f->C_DigestUpdate(c.session, data, 16); },
         {NOT_INIT, NO_SESSION, CKR_OPERATION_NOT_INITIALIZED, NOT_INIT}},
        {"C_DigestKey", [](Context& c) { return c.f->C_DigestKey(c.session, 1); }, Unsupported},
        {"C_DigestFinal", [](Context& c) { return c.f->C_DigestFinal(c.session, out, length()); },
         {NOT_INIT, NO_SESSION, CKR_OPERATION_NOT_INITIALIZED, NOT_INIT}},
        {"C_SignInit", [](Context& c) { return c.f->C_SignInit(c.session, &rsa, 3); }, Unchecked(NOT_LOGGED_IN)},
        {"C_Sign", [](Context& c) { return c.f->C_Sign(c.session, data, 16, out, length()); }, Unchecked(NOT_STARTED)},
        {"C_SignUpdate", [](Context& c) { return c.f->C_SignUpdate(c.session, data, 16); }, Unchecked(NOT_STARTED)},
        {"C_SignFinal", [](Context& c) { return c.f->C_SignFinal(c.session, out, length()); }, Unchecked(NOT_STARTED)},
        {"C_SignRecoverInit", [](Context& c) { return c.f->C_SignRecoverInit(c.session, &rsa, 3); }, Unsupported},
        {"C_SignRecover", [](Context& c) { return c.f->C_SignRecover(c.session, data, 16, out, length()); },
         Unsupported},
        {"C_VerifyInit", [](Context& c) { return c.f->C_VerifyInit(c.session, &rsa, 2); }, Unchecked(OK)},
        {"C_Verify", [](Context& c) { return c.f->C_Verify(c.session, data, 16, out, 256); }, Checked(NOT_STARTED)},
        {"C_VerifyUpdate", [](Context& c) { return c.f->C_VerifyUpdate(c.session, data, 16); }, Checked(NOT_STARTED)},
        {"C_VerifyFinal", [](Context& c) { return c.f->C_VerifyFinal(c.session, out, 256); }, Checked(NOT_STARTED)},
        {"C_VerifyRecoverInit", [](Context& c) { return c.f->C_VerifyRecoverInit(c.session, &rsa, 2); }, Unsupported},
        {"C_VerifyRecover", [](Context& c) { return c.f->C_VerifyRecover(c.session, out, 256, data, length()); },
         Unsupported},
        {"C_DigestEncryptUpdate",
         [](Context& c) { return c.f->C_DigestEncryptUpdate(c.session, data, 16, out, length()); }, Unsupported},
        {"C_DecryptDigestUpdate",
         [](Context& c) { return c.f->C_DecryptDigestUpdate(c.session, data, 16, out, length()); }, Unsupported},
        {"C_SignEncryptUpdate", [](Context& c) { return c.f->C_SignEncryptUpdate(c.session, data, 16, out, length()); },
         Unsupported},
        {"C_DecryptVerifyUpdate",
         [](Context& c) { return c.f->C_DecryptVerifyUpdate(c.session, data, 16, out, length()); }, Unsupported},
        {"C_GenerateKey", [](Context& c) { return c.f->C_GenerateKey(c.session, &rsa, &label, 1, &object); },
         Unsupported},
        {"C_GenerateKeyPair",
         [](Context& c) {
             // C_GenerateKeyPair returns two handles: the public one goes to the shared object,
             // the private one here.
             CK_OBJECT_HANDLE other;
             return c.f->C_GenerateKeyPair(c.session, &rsa, &label, 1, &label, 1, &object, &other);
         },
         Unsupported},
        {"C_WrapKey", [](Context& c) { return c.f->C_WrapKey(c.session, &rsa, 1, 2, out, length()); }, Unsupported},
        {"C_UnwrapKey", [](Context& c) { return c.f->C_UnwrapKey(c.session, &rsa, 1, data, 16, &label, 1, &object); },
         Unsupported},
        {"C_DeriveKey", [](Context& c) { return c.f->C_DeriveKey(c.session, &rsa, 3, &label, 1, &object); },
         Unchecked(CKR_KEY_TYPE_INCONSISTENT)},
        {"C_SeedRandom", [](Context& c) { return c.f->C_SeedRandom(c.session, data, 16); }, {NOT_INIT, NO_SESSION, OK, NOT_INIT}},
        {"C_GenerateRandom", [](Context& c) { return c.f->C_GenerateRandom(c.session, out, 32); },
         {NOT_INIT, NO_SESSION, OK, NOT_INIT}},
        {"C_GetFunctionStatus", [](Context& c) { return c.f->C_GetFunctionStatus(c.session); },
         {NOT_INIT, NO_SESSION, CKR_FUNCTION_NOT_PARALLEL, NOT_INIT}},
        {"C_CancelFunction", [](Context& c) { return c.f->C_CancelFunction(c.session); },
         {NOT_INIT, NO_SESSION, CKR_FUNCTION_NOT_PARALLEL, NOT_INIT}},
        {"C_WaitForSlotEvent",
         [](Context& c) { CK_SLOT_ID slot; return c.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr); },
         {NOT_INIT, CKR_NO_EVENT, CKR_NO_EVENT, NOT_INIT}},
    };
}

// Parameterised over State. The fixture helpers used by Enter come from ModuleTest.h.
class EntryStateTest : public ModuleTest, public ::testing::WithParamInterface<State> {
protected:
    // Builds the module state one row needs and returns the handles valid in it. The states stop
    // at successive points of one sequence: nothing, initialise, open a session, finalise.
    Context Enter(State state)
    {
        Context context{f};
        // No reader and no C_Initialize, so the default handles reach a module that has not
        // started.
        if (state == Uninitialised)
            return context;
        // The reader with its card is added before C_Initialize, and only for the states beyond
        // Initialised. Initialised therefore has no reader, which is why its slot rows expect
        // CKR_SLOT_ID_INVALID.
        if (state != Initialised)
            ReaderWithCard();
        Initialize();
        if (state == Initialised)
            return context;
        // The first reported slot replaces the default 1, and the session opened on it replaces
        // session 1.
        context.slot = Slots().front();
        context.session = Open(context.slot);
        // Nothing left over from opening the session.
        Events();
        if (state == Finalised) {
            // Finalised keeps the real slot and session handles. Its rows therefore show that
            // handles valid before C_Finalize are refused afterwards: NOT_INIT for Checked rows,
            // NO_SESSION for Unchecked ones.
            EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
        }
        return context;
    }

    void Leave()
    {
        // The result is ignored because it differs by state and row. It is
        // CKR_CRYPTOKI_NOT_INITIALIZED after Uninitialised or Finalised, unless the row itself
        // called C_Initialize. The call also undoes such a row's initialisation.
        f->C_Finalize(nullptr);
        // Removes the reader and card, so the next Enter starts with none, which the Initialised
        // state relies on.
        FakePcsc::Reset();
    }
};

TEST_P(EntryStateTest, EveryEntryPointAnswersAsTheStateRequires)
{
    const auto rows = Rows();
    // 68 is the number of entry points in the 2.20 function list. A row added or dropped shows up
    // here.
    EXPECT_EQ(rows.size(), 68u);
    for (const auto& row : rows) {
        // Names the row in any failure message, since the single expectation below is shared by
        // all rows.
        SCOPED_TRACE(row.name);
        // A fresh Enter for each row, inside the loop, so stateful rows such as C_Login,
        // C_FindObjectsInit or C_CloseSession cannot change what later rows see.
        Context context = Enter(GetParam());
        // GetParam() is the State, used as the index into the row's four expected codes.
        EXPECT_EQ(row.call(context), row.expected[GetParam()]);
        Leave();
    }
}

std::string StateName(const ::testing::TestParamInfo<State>& info)
{
    // Must follow the enum's order, since info.param indexes it directly. The names become
    // test-name suffixes, as in
    // States/EntryStateTest.EveryEntryPointAnswersAsTheStateRequires/WithSession.
    static const char* const names[] = {"Uninitialised", "Initialised", "WithSession", "Finalised"};
    return names[info.param];
}

// Runs the whole table once per state: four test instances, each making 68 Enter and Leave rounds.
INSTANTIATE_TEST_SUITE_P(States, EntryStateTest, ::testing::Values(Uninitialised, Initialised, WithSession, Finalised),
                         StateName);

} // namespace
} // namespace Pkcs11Test
