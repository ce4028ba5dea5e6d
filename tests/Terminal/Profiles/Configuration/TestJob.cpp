/*
 * Builds the jobs the configuration tests run. A TestJob reads a committed sample file, copies its
 * chip lists and points the chip at those copies, so tests can add or spoil entries. Values the
 * tests put in are stored in deques owned by the job, whose elements keep their addresses as the
 * deques grow, so the raw pointers the generated job types hold stay valid for the job's life.
 * TestMaterial makes the keys and certificates once, and the family sample functions add them to
 * each job in the order the configuration uses.
 */
#include "tests/Terminal/Profiles/Configuration/TestJob.h"

#include "tests/vcard/CardCrypto.h"
#include "tests/vcard/CardImageFactory.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fstream>
#include <stdexcept>

namespace Dov::Ziruvorozo::Terminal::Testing {

namespace {

std::string JobPath(const char* name)
{
    return std::string(KESTRONA_CONFIGURATION_JOBS) + "/" + name;
}

bytes PrivateDer(const Vcard::KeyHandle& key)
{
    // This is OpenSSL's two-call form: with a null buffer it returns only the length, then the
    // second call writes into der and advances out past it.
    const int length = i2d_PrivateKey(key.get(), nullptr);
    if (length <= 0)
        throw std::runtime_error("private key not encodable");
    bytes der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    i2d_PrivateKey(key.get(), &out);
    return der;
}

bytes PublicDer(const Vcard::KeyHandle& key)
{
    const int length = i2d_PUBKEY(key.get(), nullptr);
    if (length <= 0)
        throw std::runtime_error("public key not encodable");
    bytes der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    i2d_PUBKEY(key.get(), &out);
    return der;
}

bytes ToBytes(const Vcard::Bytes& value)
{
    return bytes(value.begin(), value.end());
}

} // namespace

TestJob::TestJob(const std::string& path)
{
    // The job is taken by reference from the reader member, which lives as long as this TestJob,
    // so the chip's remaining pointers into it stay usable.
    const Job& job = reader.ReadFile(path);
    // Only the first card counts; an empty job, or one whose first card has no contact chip data,
    // is refused at once.
    if (job.Card.empty() || job.Card.front().ContactChipData == nullptr)
        throw std::runtime_error("sample job without chip data: " + path);
    chip = *job.Card.front().ContactChipData;
    // The lists become the test's own, so entries can be added.
    if (chip.Certificates)
        certificates = *chip.Certificates;
    if (chip.Pins)
        pins = *chip.Pins;
    if (chip.SymmetricKeys)
        symmetricKeys = *chip.SymmetricKeys;
    if (chip.AsymmetricKeys)
        asymmetricKeys = *chip.AsymmetricKeys;
    // Pointing all four lists at members, even lists the file lacked, lets the Add calls work on
    // any job; WriteFile drops the lists left empty.
    chip.Certificates = &certificates;
    chip.Pins = &pins;
    chip.SymmetricKeys = &symmetricKeys;
    chip.AsymmetricKeys = &asymmetricKeys;
}

xsd__hexBinary* TestJob::Hex(const bytes& value)
{
    bytes& stored = buffers.emplace_back(value);
    xsd__hexBinary& hex = hexes.emplace_back();
    // An empty value gets a null pointer and size 0 rather than a pointer into an empty vector.
    hex.__ptr = stored.empty() ? nullptr : stored.data();
    hex.__size = static_cast<int>(stored.size());
    return &hex;
}

std::string* TestJob::Text(const std::string& value)
{
    return &texts.emplace_back(value);
}

void TestJob::AddCertificate(const std::string& type, const bytes& certificate)
{
    // The entry copies the hexBinary, but its __ptr still points into buffers, so the bytes live
    // as long as the job.
    Job_Card_ContactChipData_Certificates_Certificate entry;
    entry.Certificate = *Hex(certificate);
    entry.type = type;
    certificates.Certificate.push_back(entry);
}

void TestJob::AddPin(const std::string& type, std::optional<bytes> initialValue)
{
    Job_Card_ContactChipData_Pins_Pin entry;
    entry.InitialValue = initialValue ? Hex(*initialValue) : nullptr;
    entry.type = type;
    pins.Pin.push_back(entry);
}

void TestJob::AddSymmetricKey(char type, const bytes& encKey, const bytes& macKey)
{
    Job_Card_ContactChipData_SymmetricKeys_SymmetricKey entry;
    entry.EncKey = *Hex(encKey);
    entry.MacKey = *Hex(macKey);
    entry.type = type;
    symmetricKeys.SymmetricKey.push_back(entry);
}

void TestJob::AddAsymmetricKey(const std::string& type, std::optional<bytes> privateKey,
                               std::optional<bytes> publicKey)
{
    Job_Card_ContactChipData_AsymmetricKeys_AsymmetricKey entry;
    entry.PrivateKey = privateKey ? Hex(*privateKey) : nullptr;
    entry.PublicKey = publicKey ? Hex(*publicKey) : nullptr;
    entry.type = type;
    asymmetricKeys.AsymmetricKey.push_back(entry);
}

void TestJob::WriteFile(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write job file " + path);
    // A list the job file holds has one entry at least: empty ones are left out.
    Job_Card_ContactChipData written = chip;
    if (certificates.Certificate.empty())
        written.Certificates = nullptr;
    if (pins.Pin.empty())
        written.Pins = nullptr;
    if (symmetricKeys.SymmetricKey.empty())
        written.SymmetricKeys = nullptr;
    if (asymmetricKeys.AsymmetricKey.empty())
        written.AsymmetricKeys = nullptr;
    Job job;
    job.Id = "TEST-JOB";
    Job_Card card;
    card.Id = "1";
    card.ContactChipData = &written;
    job.Card.push_back(card);
    // Writes indented UTF-8 output. The stream is detached before teardown, and the three calls
    // then free the context's objects, its temporary data and the context itself.
    struct soap* context = soap_new1(SOAP_XML_INDENT | SOAP_C_UTFSTRING);
    context->os = &out;
    const int result = soap_write_Job(context, &job);
    context->os = nullptr;
    soap_destroy(context);
    soap_end(context);
    soap_free(context);
    out.close();
    // Both the serializer's result and the stream's state after close are checked, so a failed
    // flush also throws.
    if (result != SOAP_OK || !out)
        throw std::runtime_error("job file not written: " + path);
}

const TestMaterial& TestMaterial::Get()
{
    // Initialised once, on first use, by a lambda. The first 2048-bit key backs both rsa2048
    // values and the authentication certificate, and the second backs otherRsa2048Private and the
    // signature certificate, so each certificate matches one private key in the set.
    static const TestMaterial material = [] {
        TestMaterial m;
        const auto key = Vcard::GenerateRsa(2048);
        const auto other = Vcard::GenerateRsa(2048);
        const auto small = Vcard::GenerateRsa(1024);
        m.rsa2048Private = PrivateDer(key);
        m.rsa2048Public = PublicDer(key);
        m.otherRsa2048Private = PrivateDer(other);
        m.rsa1024Private = PrivateDer(small);
        m.rsa1024Public = PublicDer(small);
        const Vcard::TestCa ca = Vcard::MakeTestCa();
        m.authenticationCertificate = ToBytes(Vcard::CertificateDer(
            Vcard::IssueCertificate(ca, key, {"Ana Horvat (authentication)", "digitalSignature", "clientAuth"})));
        m.signatureCertificate = ToBytes(Vcard::CertificateDer(
            Vcard::IssueCertificate(ca, other, {"Ana Horvat (signature)", "nonRepudiation", ""})));
        m.caCertificate = ToBytes(Vcard::CertificateDer(ca.certificate));
        return m;
    }();
    return material;
}

std::unique_ptr<TestJob> EidSampleJob()
{
    const auto& m = TestMaterial::Get();
    auto job = std::make_unique<TestJob>(JobPath("eid-job.xml"));
    job->AddCertificate("1", m.authenticationCertificate);
    job->AddCertificate("2", m.signatureCertificate);
    // The CA certificate goes last, so CaCertificateMissing can remove it with pop_back.
    job->AddCertificate("6", m.caCertificate);
    job->AddAsymmetricKey("1", m.rsa2048Private, m.rsa2048Public);
    job->AddAsymmetricKey("2", m.otherRsa2048Private, std::nullopt);
    return job;
}

std::unique_ptr<TestJob> HealthSampleJob()
{
    const auto& m = TestMaterial::Get();
    auto job = std::make_unique<TestJob>(JobPath("health-job.xml"));
    job->AddCertificate("1", m.authenticationCertificate);
    job->AddCertificate("3", m.signatureCertificate);
    // The health card takes a 1024-bit key for type "1" and a 2048-bit key for type "3", as the
    // size defects for that family expect.
    job->AddAsymmetricKey("1", m.rsa1024Private, m.rsa1024Public);
    job->AddAsymmetricKey("3", m.rsa2048Private, m.rsa2048Public);
    return job;
}

std::unique_ptr<TestJob> SorSampleJob()
{
    const auto& m = TestMaterial::Get();
    auto job = std::make_unique<TestJob>(JobPath("sor-job.xml"));
    job->AddCertificate("1", m.authenticationCertificate);
    job->AddCertificate("2", m.signatureCertificate);
    // The signature key first: the objects are made in the job's order.
    job->AddAsymmetricKey("2", m.otherRsa2048Private, std::nullopt);
    job->AddAsymmetricKey("1", m.rsa2048Private, std::nullopt);
    return job;
}

std::unique_ptr<TestJob> PelSampleJob()
{
    const auto& m = TestMaterial::Get();
    auto job = std::make_unique<TestJob>(JobPath("pel-job.xml"));
    job->AddCertificate("1", m.authenticationCertificate);
    // Only the signature key: the authentication key keeps the profile's own.
    job->AddAsymmetricKey("2", m.otherRsa2048Private, std::nullopt);
    return job;
}

std::unique_ptr<TestJob> SampleJob(Vcard::CardFamily family)
{
    // Tav cards share the Sor sample; any other family throws invalid_argument naming that family.
    switch (family) {
    case Vcard::CardFamily::DovEid: return EidSampleJob();
    case Vcard::CardFamily::DovEidHealth: return HealthSampleJob();
    case Vcard::CardFamily::SorCorporate:
    case Vcard::CardFamily::TavCorporate: return SorSampleJob();
    case Vcard::CardFamily::PelCorporate: return PelSampleJob();
    default: throw std::invalid_argument("no sample job for the " + Vcard::FamilyName(family) + " family");
    }
}

} // namespace Dov::Ziruvorozo::Terminal::Testing
