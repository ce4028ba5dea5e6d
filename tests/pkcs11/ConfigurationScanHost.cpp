// A host that loads the tests' module, whose configuration beside it holds
// keys, and stops after each step so that the test can search its memory:
// once C_Initialize has returned, once the card has signed through the
// profile's secure channel, and once C_Finalize has returned. Given
// "keep-file", it also keeps the configuration file's text itself, so that
// the test can see that its search finds what the process holds.
#include "tests/Terminal/Support/PausingChild.h"
#include "tests/pkcs11/CardFamilies.h"

#include "FakePcsc.h"
#include "pkcs11/Cryptoki30.h"
#include "tests/vcard/VirtualCard.h"

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace Vcard = Dov::Ziruvorozo::Terminal::Vcard;

namespace {

const std::string Reader = "Fake Reader 00 00";
// The identification key set of the reader's card.
constexpr CK_SLOT_ID IdentificationSlot = 2;

// Exit codes: which step failed.
enum Failure { Usage = 2, Load = 3, Initialise = 4, Sign = 5, Finalise = 6 };

bool SignOnce(CK_FUNCTION_LIST_PTR f)
{
    CK_ULONG slots = 0;
    if (f->C_GetSlotList(CK_TRUE, nullptr, &slots) != CKR_OK || slots == 0)
        return false;
    CK_SESSION_HANDLE session = 0;
    std::string pin = Vcard::FixturePins().identification;
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    std::vector<CK_BYTE> data(51, 0x5A);
    std::vector<CK_BYTE> signature(256);
    CK_ULONG length = signature.size();
    CK_OBJECT_HANDLE key = 0;
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE wanted{CKA_CLASS, &keyClass, sizeof keyClass};
    CK_ULONG found = 0;
    return f->C_OpenSession(IdentificationSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) == CKR_OK &&
           f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()) == CKR_OK &&
           f->C_FindObjectsInit(session, &wanted, 1) == CKR_OK && f->C_FindObjects(session, &key, 1, &found) == CKR_OK &&
           f->C_FindObjectsFinal(session) == CKR_OK && found == 1 && f->C_SignInit(session, &rsa, key) == CKR_OK &&
           f->C_Sign(session, data.data(), data.size(), signature.data(), &length) == CKR_OK &&
           f->C_CloseSession(session) == CKR_OK;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return Usage;
    const std::string module = argv[1];
    const bool keepFile = std::string(argv[2]) == "keep-file";

    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    CK_FUNCTION_LIST_PTR f = nullptr;
    const auto getList = handle ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList")) : nullptr;
    if (getList == nullptr || getList(&f) != CKR_OK)
        return Load;
    static std::unique_ptr<std::string> kept;
    if (keepFile) {
        std::ifstream in(module + ".cfg", std::ios::binary);
        kept = std::make_unique<std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // An eID card holding its profile's default channel keys: the test's
    // keys are those of other families, which the card never holds.
    const Vcard::TestCa ca = Vcard::MakeTestCa();
    auto card = std::make_shared<Vcard::VirtualCard>(
        Pkcs11Test::WithProfileChannelKeys(Vcard::MakeGen1Image(ca), Pkcs11Test::DovEidAtr));
    FakePcsc::Reset();
    FakePcsc::AddReader(Reader);
    FakePcsc::InsertCard(Reader, Vcard::BytesOfHex(Pkcs11Test::DovEidAtr));
    FakePcsc::SetResponder(Reader, [card](const FakePcsc::Bytes& command) { return card->Transmit(command); });

    if (f->C_Initialize(nullptr) != CKR_OK)
        return Initialise;
    PausingChild::StopAt("initialised");
    if (!SignOnce(f))
        return Sign;
    PausingChild::StopAt("signed");
    if (f->C_Finalize(nullptr) != CKR_OK)
        return Finalise;
    PausingChild::StopAt("finalised");
    FakePcsc::Reset();
    return 0;
}
