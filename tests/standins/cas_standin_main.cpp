// cas-standin: the remote card-authentication stand-in as a program, for
// trying a client by hand or from a script.
//
//   cas-standin --generation 1|2 [--enc-key HEX --mac-key HEX]
//               [--tls KEY_AND_CERTIFICATE_PEM] [--port N]
//
// Without keys it holds the remote-path key of the virtual card's images.
// Prints "port N" once it listens on 127.0.0.1 and serves until standard
// input closes.
#include "tests/standins/CasStandIn.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

using Dov::Ziruvorozo::StandIns::Bytes;
using Dov::Ziruvorozo::StandIns::CasCardKeys;
using Dov::Ziruvorozo::StandIns::CasStandIn;

namespace {

int Usage()
{
    std::cerr << "usage: cas-standin --generation 1|2 [--enc-key HEX --mac-key HEX] [--tls PEM] [--port N]\n";
    return 2;
}

bool ParseHex(const std::string& text, Bytes& out)
{
    if (text.size() % 2 != 0)
        return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2)
            return false;
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    CasCardKeys keys;
    std::string tls;
    long port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return Usage();
        const std::string value = argv[++i];
        if (option == "--generation")
            keys.generation = std::atoi(value.c_str());
        else if (option == "--enc-key" && ParseHex(value, keys.encKey))
            continue;
        else if (option == "--mac-key" && ParseHex(value, keys.macKey))
            continue;
        else if (option == "--tls")
            tls = value;
        else if (option == "--port")
            port = std::strtol(value.c_str(), nullptr, 10);
        else
            return Usage();
    }
    if (port < 0 || port > 65535 || keys.encKey.empty() != keys.macKey.empty())
        return Usage();

    try {
        if (keys.encKey.empty())
            keys = Dov::Ziruvorozo::StandIns::FixtureRemoteKeys(keys.generation);
        CasStandIn standIn(keys, tls, static_cast<std::uint16_t>(port));
        std::cout << "port " << standIn.Port() << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
    } catch (const std::exception& e) {
        std::cerr << "cas-standin: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
