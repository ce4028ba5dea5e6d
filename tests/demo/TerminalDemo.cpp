// Reads the configuration file beside this program, writes a few log lines and
// prints what the card library's foundation computes.
#include "Terminal/Crypto/Hash.h"
#include "Terminal/Crypto/SafeString.h"
#include "Terminal/Foundation/Config.h"
#include "Terminal/Foundation/Conversions.h"
#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/LogManager.h"
#include "Terminal/Foundation/TerminalException.h"

#include <iostream>

using namespace Dov::Ziruvorozo::Terminal;

namespace {

void Run()
{
    // The configuration path is whatever GetDllPathAndName returns with ".cfg" appended.
    const std::string configPath = GetDllPathAndName() + ".cfg";
    std::cout << "Configuration file: " << configPath << "\n";

    Log* log = LogManager::Instance().GetLogger("Terminal");
    log->Append(LogLevel::Info, "Demo started.");

    const Config& service = Config::Instance();
    // An empty HostName counts as no service, and the port is printed only when a host is set.
    std::cout << "Remote card-authentication service: "
              << (service.HostName.empty() ? "(not configured)" : service.HostName + ":" + std::to_string(service.Port))
              << (service.UseSsl ? " over TLS" : "") << "\n";

    SHA256 digest;
    const std::string text = "abc";
    // "abc" is the standard SHA-256 test input, so the printed hex can be checked against its
    // published digest.
    digest.AppendData(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::cout << "SHA-256(\"abc\") = " << ToString(digest.GetHash(), Encoding::Hex) << "\n";

    SafeString pin("123456");
    // Only the size of the encrypted form is printed; the PIN itself never reaches the output.
    std::cout << "A PIN is kept as " << pin.CipherText().size() << " encrypted bytes.\n";

    try {
        // 'G' is not a hex digit, so the conversion throws, and the warning is logged together
        // with that exception.
        ToByteVector("0G", Encoding::Hex);
    } catch (const TerminalException& e) {
        std::cout << "Errors read: " << e.what() << "\n";
        log->Append(LogLevel::Warning, "Demo conversion refused", e);
    }

    // The first and last entries of ERRORS are read directly, which needs the table to be
    // non-empty.
    std::cout << "Error table: " << ERRORS.size() << " codes, " << ERRORS.front().code << " to "
              << ERRORS.back().code << "\n";
    log->Append(LogLevel::Info, "Demo finished.");
}

} // namespace

int main()
{
    // A broken configuration file beside the program ends here, not in terminate().
    try {
        Run();
    } catch (const TerminalException& e) {
        std::cerr << "Demo failed: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
