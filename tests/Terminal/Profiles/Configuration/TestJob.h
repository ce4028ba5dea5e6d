#pragma once

#include "Terminal/Foundation/Conversions.h"
#include "Terminal/Job/JobReader.h"
#include "tests/vcard/CardFamily.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace Dov::Ziruvorozo::Terminal::Testing {

// The chip data of one job card for the configuration tests: read from a
// committed sample job, then changed by the test. Everything the test puts in
// is held here, as the job reader's context holds what it reads.
class TestJob {
public:
    // The first card of the job file.
    explicit TestJob(const std::string& path);
    TestJob(const TestJob&) = delete;
    TestJob& operator=(const TestJob&) = delete;

    Job_Card_ContactChipData& Chip() { return chip; }
    const Job_Card_ContactChipData& Chip() const { return chip; }

    // Values held by the job for as long as it lives.
    xsd__hexBinary* Hex(const bytes& value);
    std::string* Text(const std::string& value);

    void AddCertificate(const std::string& type, const bytes& certificate);
    void AddPin(const std::string& type, std::optional<bytes> initialValue);
    void AddSymmetricKey(char type, const bytes& encKey, const bytes& macKey);
    void AddAsymmetricKey(const std::string& type, std::optional<bytes> privateKey, std::optional<bytes> publicKey);

    // Writes a job file whose one card holds this chip data, for programs
    // that read the job from a file.
    void WriteFile(const std::string& path) const;

private:
    JobReader reader;
    Job_Card_ContactChipData chip;
    Job_Card_ContactChipData_Certificates certificates;
    Job_Card_ContactChipData_Pins pins;
    Job_Card_ContactChipData_SymmetricKeys symmetricKeys;
    Job_Card_ContactChipData_AsymmetricKeys asymmetricKeys;
    std::deque<bytes> buffers;
    std::deque<xsd__hexBinary> hexes;
    std::deque<std::string> texts;
};

// Keys and certificates made with OpenSSL once per test program.
struct TestMaterial {
    bytes rsa2048Private; // DER (PKCS #1), the job's form
    bytes rsa2048Public;  // DER SubjectPublicKeyInfo
    bytes otherRsa2048Private;
    bytes rsa1024Private;
    bytes rsa1024Public;
    bytes authenticationCertificate; // issued by a test CA, DER
    bytes signatureCertificate;
    bytes caCertificate;

    static const TestMaterial& Get();
};

// The committed sample job of each family (tests/Terminal/Profiles/Configuration/jobs),
// with the keys and certificates the family takes added from TestMaterial.
std::unique_ptr<TestJob> EidSampleJob();
std::unique_ptr<TestJob> HealthSampleJob();
std::unique_ptr<TestJob> SorSampleJob();
std::unique_ptr<TestJob> PelSampleJob();
// The sample job of a configurable family (the Tav cards take the Sor job).
std::unique_ptr<TestJob> SampleJob(Vcard::CardFamily family);

} // namespace Dov::Ziruvorozo::Terminal::Testing
