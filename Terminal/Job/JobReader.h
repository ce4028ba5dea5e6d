#pragma once

#include <istream>
#include <string>

#include "Terminal/Job/PersoInterfaceH.h"

namespace Dov::Ziruvorozo::Terminal {

// Reads a personalisation job file into its records. The reader owns the SOAP
// context that holds every record reached through a pointer, and the Job
// itself: both stay valid until the next read or the reader's destruction.
class JobReader {
public:
    // Strict validation, namespaces ignored, texts kept as UTF-8.
    static constexpr soap_mode InputMode = SOAP_XML_STRICT | SOAP_XML_IGNORENS | SOAP_C_UTFSTRING;

    JobReader();
    ~JobReader();
    JobReader(const JobReader&) = delete;
    JobReader& operator=(const JobReader&) = delete;

    // Releases the previous job, then reads one job element (any root name).
    // A file the binding refuses raises -15 "Error while parsing XML file.
    // Invalid XML file." with the runtime's reason as details; GetError()
    // then gives the runtime's code.
    const Job& Read(std::istream& input);
    // As Read; a file that cannot be opened raises -14.
    const Job& ReadFile(const std::string& path);

    // The runtime's error code of the last read; 0 after a successful one.
    int GetError() const noexcept { return _error; }
    // The last job read, or null when the last read failed or none was made.
    const Job* GetJob() const noexcept { return _error == SOAP_OK ? _job : nullptr; }

private:
    void Release() noexcept;
    std::string DescribeError();

    struct soap* _soap;
    Job* _job = nullptr;
    int _error = SOAP_OK;
};

} // namespace Dov::Ziruvorozo::Terminal
