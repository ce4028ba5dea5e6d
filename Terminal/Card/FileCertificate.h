#pragma once

#include "Terminal/Card/File.h"

#include <cstdint>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// A certificate file: one element with tag 03 holding the DER certificate, or
// the bare DER certificate itself.
class FileCertificate : public File {
public:
    FileCertificate(ICommandHandler& handler, const std::string& path, FileType type,
        std::uint8_t shortFileIdentifier, const bytes& securityAttributes, std::uint16_t size);
    ~FileCertificate() override = default;

    // Takes the certificate from a file's content and re-encodes Data. Bare DER
    // is cut at the end its own header announces, so padding after it goes
    // and trailing 00 bytes that belong to it stay. Malformed content raises -4.
    void SetData(const bytes& content);
    void SerializeData();

    const bytes& GetCertificateData() const { return CertificateData; }
    // Stores the certificate only; call SerializeData before writing the file.
    void SetCertificateData(const bytes& certificate) { CertificateData = certificate; }

    std::int32_t GetGeneration() const { return Generation; }
    void SetGeneration(std::int32_t generation) { Generation = generation; }

private:
    bytes CertificateData;
    std::int32_t Generation = 1;
};

} // namespace Dov::Ziruvorozo::Terminal
