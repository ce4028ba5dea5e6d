// The module as shipped, through pcscd and the virtual card program, with
// real hosts: pkcs11-tool (checked with openssl), GnuTLS's p11tool
// through a p11-kit module file, and a PyKCS11 script run with the system's
// Python. Skips when pcscd with the virtual reader is not reachable (fails
// under CI=true); scripts/test starts it.
#include "tests/e2e/VirtualReaderTest.h"
#include "tests/pkcs11/CardFamilies.h"
#include "tests/pkcs11/RunningTool.h"

#include "pkcs11/Cryptoki30.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

using Pkcs11Test::DovEidAtr;
using Pkcs11Test::DovEidGen2Atr;
namespace Vcard = Dov::Ziruvorozo::Terminal::Vcard;

struct ToolRun {
    int status = -1;
    std::string output;

    bool Shows(const std::string& text) const { return output.find(text) != std::string::npos; }
};

// coreutils' buffering library: a program whose output is read while it
// runs (and which is stopped once that output is there) keeps no line unwritten.
const char* const LineBuffering = "/usr/libexec/coreutils/libstdbuf.so";

// A shell command line, standard error included; the sanitizer runtime (and the C++
// runtime) go first when the module is instrumented. With `lineBuffered` the program
// writes each line as it ends.
std::string HostCommand(const std::string& command, bool lineBuffered = false)
{
    std::string preload = KESTRONA_ASAN_RUNTIME;
    if (lineBuffered)
        preload += std::string(preload.empty() ? "" : ":") + LineBuffering;
    std::string line = "env";
    if (!preload.empty())
        line += " LD_PRELOAD=" + preload;
    if (lineBuffered)
        line += " _STDBUF_O=L _STDBUF_E=L";
    if (std::string(KESTRONA_ASAN_RUNTIME).size() != 0)
        line += " ASAN_OPTIONS=detect_leaks=0";
    return line + " " + command + " 2>&1";
}

ToolRun Shell(const std::string& command)
{
    ToolRun run;
    FILE* pipe = popen(HostCommand(command).c_str(), "r");
    if (pipe == nullptr)
        return run;
    std::array<char, 4096> buffer;
    for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        run.output.append(buffer.data(), n);
    run.status = pclose(pipe);
    return run;
}

const std::string IdentificationPin = Vcard::FixturePins().identification;

class ModuleEndToEndTest : public E2e::VirtualReaderTest {
protected:
    void SetUp() override
    {
        VirtualReaderTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // A copy of the module of its own, readable by an unprivileged host
        // and without a configuration file beside it: the profiles' own
        // channel keys, which the card is given too.
        chmod(directory.path.c_str(), 0755);
        module = directory.path + "/libKestronaPkcs11.so";
        std::filesystem::copy_file(KESTRONA_MODULE, module);
    }

    // The card in the reader: first generation unless `gen2`.
    void PlugCard(bool gen2 = false)
    {
        image = gen2 ? Pkcs11Test::WithProfileChannelKeys(Vcard::MakeGen2Image(Vcard::MakeTestCa()), DovEidGen2Atr)
                     : Pkcs11Test::WithProfileChannelKeys(image, DovEidAtr);
        Vcard::SaveCardImage(image, imagePath);
        StartCard();
    }

    ToolRun Tool(const std::string& arguments) { return Shell("pkcs11-tool --module " + module + " " + arguments); }

    // The slot of the identification key set (slot index 1, ID 2).
    ToolRun IdentificationTool(const std::string& arguments)
    {
        return Tool("--slot 2 --login --pin " + IdentificationPin + " " + arguments);
    }

    std::string File(const std::string& name) const { return directory.path + "/" + name; }

    // The certificate of key `id` read through the module, its public key as PEM.
    std::string PublicKeyOf(const std::string& id)
    {
        const ToolRun read =
            Tool("--slot 2 --read-object --type cert --id " + id + " -o " + File("cert" + id + ".der"));
        EXPECT_EQ(read.status, 0) << read.output;
        const ToolRun key = Shell("openssl x509 -inform DER -in " + File("cert" + id + ".der") + " -pubkey -noout -out " +
                                File("public" + id + ".pem"));
        EXPECT_EQ(key.status, 0) << key.output;
        return File("public" + id + ".pem");
    }

    void Write(const std::string& name, const std::string& content) const
    {
        std::ofstream(File(name), std::ios::binary) << content;
    }

    std::string module;
};

TEST_F(ModuleEndToEndTest, Pkcs11ToolListsSlotsTokensMechanismsAndObjects)
{
    PlugCard();
    const ToolRun listing = Tool("-I -L -T -M");
    ASSERT_EQ(listing.status, 0) << listing.output;
    for (const char* expected :
         {"Cryptoki version 2.20", "Manufacturer     DOV", "Library          Kestrona MW 3.9.12 PKCS#11 (ver 2.0)",
          "Virtual PCD 00 00 (#1)", "Virtual PCD 00 00 (#2)", "DOV eID Card (Signature)",
          "DOV eID Card (Identification)", "RSA-PKCS, keySize={1024,2048}, hw, decrypt, sign", "SHA256, digest"})
        EXPECT_TRUE(listing.Shows(expected)) << expected << "\n" << listing.output;

    const ToolRun publicObjects = Tool("--slot 2 -O");
    ASSERT_EQ(publicObjects.status, 0) << publicObjects.output;
    EXPECT_TRUE(publicObjects.Shows("Identification Certificate")) << publicObjects.output;
    EXPECT_FALSE(publicObjects.Shows("Private Key Object")) << "private keys need the login";
    const ToolRun objects = IdentificationTool("-O");
    ASSERT_EQ(objects.status, 0) << objects.output;
    EXPECT_TRUE(objects.Shows("Identification RSA Private Key")) << objects.output;
    EXPECT_TRUE(objects.Shows("Allowed mechanisms: RSA-PKCS")) << objects.output;
}

TEST_F(ModuleEndToEndTest, RsaSignatureDecryptionAndDigestAgreeWithOpenssl)
{
    PlugCard();
    const std::string publicKey = PublicKeyOf("01");
    Write("message.txt", "signed by the card through pcscd");

    const ToolRun sign = IdentificationTool("-s -m RSA-PKCS --id 01 -i " + File("message.txt") + " -o " +
                                            File("message.sig"));
    ASSERT_EQ(sign.status, 0) << sign.output;
    const ToolRun verify = Shell("openssl pkeyutl -verify -pubin -inkey " + publicKey + " -in " + File("message.txt") +
                               " -sigfile " + File("message.sig"));
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_TRUE(verify.Shows("Signature Verified Successfully")) << verify.output;

    const ToolRun encrypt = Shell("openssl pkeyutl -encrypt -pubin -inkey " + publicKey + " -in " +
                                File("message.txt") + " -out " + File("message.enc"));
    ASSERT_EQ(encrypt.status, 0) << encrypt.output;
    const ToolRun decrypt = IdentificationTool("--decrypt -m RSA-PKCS --id 01 -i " + File("message.enc") + " -o " +
                                               File("message.dec"));
    ASSERT_EQ(decrypt.status, 0) << decrypt.output;
    EXPECT_EQ(Shell("cmp " + File("message.txt") + " " + File("message.dec")).status, 0);

    const ToolRun hash = Tool("--slot 2 --login --pin " + IdentificationPin + " --hash -m SHA256 -i " +
                              File("message.txt") + " -o " + File("message.sha256"));
    ASSERT_EQ(hash.status, 0) << hash.output;
    const ToolRun reference =
        Shell("openssl dgst -sha256 -binary -out " + File("reference.sha256") + " " + File("message.txt"));
    ASSERT_EQ(reference.status, 0) << reference.output;
    EXPECT_EQ(Shell("cmp " + File("message.sha256") + " " + File("reference.sha256")).status, 0);
}

TEST_F(ModuleEndToEndTest, EcdsaAndEcdhOfASecondGenerationCardAgreeWithOpenssl)
{
    PlugCard(true);
    // 02: the identification key (P-256); 03: the additional key (P-384), which agrees.
    const std::string identification = PublicKeyOf("02");
    const std::string additional = PublicKeyOf("03");
    Write("message.txt", "signed by a second-generation card");
    ASSERT_EQ(Shell("openssl dgst -sha256 -binary -out " + File("message.sha256") + " " + File("message.txt")).status, 0);

    const ToolRun sign = IdentificationTool("-s -m ECDSA --id 02 --signature-format openssl -i " +
                                            File("message.sha256") + " -o " + File("message.sig"));
    ASSERT_EQ(sign.status, 0) << sign.output;
    const ToolRun verify = Shell("openssl pkeyutl -verify -pubin -inkey " + identification + " -in " +
                               File("message.sha256") + " -sigfile " + File("message.sig"));
    EXPECT_EQ(verify.status, 0) << verify.output;

    // The host's own key pair on P-384; the card's shared secret with its
    // public key equals the host's with the card's.
    ASSERT_EQ(Shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out " + File("peer.pem")).status, 0);
    ASSERT_EQ(Shell("openssl pkey -in " + File("peer.pem") + " -pubout -outform DER -out " + File("peer.der")).status, 0);
    const ToolRun host = Shell("openssl pkeyutl -derive -inkey " + File("peer.pem") + " -peerkey " + additional +
                             " -out " + File("host.secret"));
    ASSERT_EQ(host.status, 0) << host.output;
    const ToolRun derive = IdentificationTool("--derive -m ECDH1-DERIVE --id 03 -i " + File("peer.der") + " -o " +
                                              File("card.secret"));
    ASSERT_EQ(derive.status, 0) << derive.output;
    EXPECT_EQ(Shell("cmp " + File("host.secret") + " " + File("card.secret")).status, 0);
}

TEST_F(ModuleEndToEndTest, Pkcs11ToolSelfTestsPass)
{
    PlugCard();
    const ToolRun test = IdentificationTool("--test");
    EXPECT_EQ(test.status, 0) << test.output;
    EXPECT_TRUE(test.Shows("No errors")) << test.output;
    EXPECT_TRUE(test.Shows("RSA-PKCS: OK")) << test.output;

    // Two threads initialise (one with OS locking), ask the module and the
    // slots, and read a token. The tool then sleeps half a minute before it
    // ends: the test stops it once both threads have said they are done.
    Pkcs11Test::RunningTool threads(HostCommand(
        "pkcs11-tool --module " + module + " --test-threads ILGISLT0 --test-threads INGISLT1", true));
    ASSERT_TRUE(threads.Started());
    EXPECT_TRUE(threads.WaitFor("Test thread 0 returning rv = ") && threads.WaitFor("Test thread 1 returning rv = "))
        << "the threads did not finish\n"
        << threads.Output();
    threads.Stop();
    // The tool's main thread and its two threads initialise at the same
    // time: whichever comes first is answered CKR_OK, the others find the
    // module initialised. Which one that is, is the scheduler's choice.
    const bool zeroFirst = threads.Shows("Test thread 0 C_Initialize  returned CKR_OK");
    const bool oneFirst = threads.Shows("Test thread 1 C_Initialize returned CKR_OK");
    EXPECT_FALSE(zeroFirst && oneFirst) << threads.Output();
    EXPECT_TRUE(zeroFirst || threads.Shows("Test thread 0 C_Initialize  returned CKR_CRYPTOKI_ALREADY_INITIALIZED"))
        << threads.Output();
    EXPECT_TRUE(oneFirst || threads.Shows("Test thread 1 C_Initialize returned CKR_CRYPTOKI_ALREADY_INITIALIZED"))
        << threads.Output();
    for (const char* expected :
         {"Test thread 0 C_GetInfo returned CKR_OK", "Test thread 1 C_GetSlotList returned CKR_OK",
          "Test thread 0 C_GetTokenInfo from slot_index 0", "Test thread 1 C_GetTokenInfo from slot_index 1",
          "Test thread 0 returning rv = 0", "Test thread 1 returning rv = 0"})
        EXPECT_TRUE(threads.Shows(expected)) << expected << "\n" << threads.Output();

    // The EC self-test generates a key pair, which the cards' keys do not
    // allow: the tool says so and stops, nothing worse.
    vcard.reset();
    ASSERT_TRUE(E2e::WaitForCard(false));
    PlugCard(true);
    const ToolRun ec = IdentificationTool("--test-ec --id 04 --key-type EC:prime256v1");
    EXPECT_NE(ec.status, 0);
    EXPECT_TRUE(ec.Shows("Generate EC key mechanism 1040 not supported")) << ec.output;
}

TEST_F(ModuleEndToEndTest, Pkcs11ToolSeesTheCardGoAndComeBack)
{
    PlugCard();
    // The tool lists the slots each time return is pressed and then asks
    // again; the test answers once it has asked, and moves the card meanwhile.
    Pkcs11Test::RunningTool hotplug(HostCommand("pkcs11-tool --module " + module + " --test-hotplug", true));
    ASSERT_TRUE(hotplug.Started());
    const std::string prompt = "Please press return to continue, x to exit: ";
    ASSERT_TRUE(hotplug.WaitFor(prompt)) << hotplug.Output();
    vcard->Send("remove");
    ASSERT_TRUE(vcard->WaitFor("removed"));
    ASSERT_TRUE(E2e::WaitForCard(false));
    ASSERT_TRUE(hotplug.Send("\n"));
    ASSERT_TRUE(hotplug.WaitFor(prompt, 2)) << hotplug.Output();
    vcard->Send("insert");
    ASSERT_TRUE(E2e::WaitForCard(true));
    // "x" ends the listing step; the step that waits in C_WaitForSlotEvent
    // ends with the input.
    ASSERT_TRUE(hotplug.Send("x\n"));
    hotplug.CloseInput();
    EXPECT_EQ(hotplug.Finish(), 0) << hotplug.Output();
    EXPECT_TRUE(hotplug.Shows("Testing card detection using C_WaitForSlotEvent()")) << hotplug.Output();
    EXPECT_TRUE(hotplug.Shows("(empty)")) << "the listing after the removal\n" << hotplug.Output();
    EXPECT_TRUE(hotplug.Shows("Using slot 0 with a present token")) << "the event of the insertion\n"
                                                                    << hotplug.Output();
}

TEST_F(ModuleEndToEndTest, P11toolFindsTheModuleThroughItsP11KitFile)
{
    PlugCard();
    if (std::string(KESTRONA_ASAN_RUNTIME).size() != 0)
        GTEST_SKIP() << "p11-kit cannot load an instrumented module";
    // p11-kit reads a user's module files (never root's): an unprivileged
    // host with a home of its own.
    const std::string home = File("home");
    std::filesystem::create_directories(home + "/.config/pkcs11/modules");
    std::ofstream(home + "/.config/pkcs11/modules/kestrona.module") << "module: " << module << "\n";
    Shell("chmod -R a+rX " + directory.path);
    std::string as = "env HOME=" + home;
    if (getuid() == 0)
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups " + as;

    const ToolRun tokens = Shell(as + " p11tool --list-tokens");
    ASSERT_EQ(tokens.status, 0) << tokens.output;
    for (const char* expected : {"Label: DOV eID Card (Signature)", "Label: DOV eID Card (Identification)",
                                 "Manufacturer: DOV", "Model: Kestrona Card"})
        EXPECT_TRUE(tokens.Shows(expected)) << expected << "\n" << tokens.output;
    EXPECT_TRUE(tokens.Shows("Module: " + module)) << tokens.output;

    const ToolRun certificates = Shell(as + " p11tool --list-all-certs 'pkcs11:manufacturer=DOV'");
    ASSERT_EQ(certificates.status, 0) << certificates.output;
    EXPECT_TRUE(certificates.Shows("Label: Signature Certificate")) << certificates.output;
    EXPECT_TRUE(certificates.Shows("Label: Identification Certificate")) << certificates.output;
}

// The identification key (slot 2, object 3) signs a DigestInfo; CKR_OK or
// the first failure.
CK_RV SignWithIdentificationKey(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session)
{
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    CK_BYTE info[51] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04,
                        0x02, 0x01, 0x05, 0x00, 0x04, 0x20, 0x01, 0x02, 0x03};
    CK_BYTE signature[256];
    CK_ULONG length = sizeof(signature);
    CK_RV rv = f->C_SignInit(session, &rsa, 3);
    if (rv == CKR_OK)
        rv = f->C_Sign(session, info, sizeof(info), signature, &length);
    return rv == CKR_OK && length != sizeof(signature) ? CKR_GENERAL_ERROR : rv;
}

CK_RV OpenIdentificationSession(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE& session)
{
    std::string pin = IdentificationPin;
    CK_RV rv = f->C_OpenSession(2, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    if (rv == CKR_OK)
        rv = f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
    return rv;
}

// A host that forks after C_Initialize (a server, p11-kit's proxy), through
// pcscd: the child initialises a module of its own, logs in, signs and
// finalises; the parent's PC/SC context and card stay its own, and it signs
// afterwards.
TEST_F(ModuleEndToEndTest, AForkedChildSignsBesideItsParent)
{
    PlugCard();
    void* const handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    CK_FUNCTION_LIST_PTR f = nullptr;
    ASSERT_EQ(reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"))(&f), CKR_OK);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(OpenIdentificationSession(f, session), CKR_OK);
    ASSERT_EQ(SignWithIdentificationKey(f, session), CKR_OK);

    const pid_t child = fork();
    if (child == 0) {
        // No gtest in here: the exit status tells what failed.
        alarm(90);
        CK_SESSION_HANDLE own = 0;
        if (f->C_Initialize(nullptr) != CKR_OK)
            _exit(1);
        if (OpenIdentificationSession(f, own) != CKR_OK)
            _exit(2);
        if (SignWithIdentificationKey(f, own) != CKR_OK)
            _exit(3);
        if (f->C_Finalize(nullptr) != CKR_OK)
            _exit(4);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(SignWithIdentificationKey(f, session), CKR_OK) << "the parent's card is still its own";
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    // The module stays loaded, as a host that forks keeps it: what it keeps
    // for the life of the process stays reachable.
}

TEST_F(ModuleEndToEndTest, APyKCS11HostSignsDecryptsAndDigests)
{
    PlugCard();
    const ToolRun script = Shell("/usr/bin/python3 " PYKCS11_HOST " " + module + " " + IdentificationPin);
    EXPECT_EQ(script.status, 0) << script.output;
    EXPECT_TRUE(script.Shows("all steps held")) << script.output;
}

} // namespace
