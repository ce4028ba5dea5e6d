#pragma once

// The remote card-authentication service of the window tests that open
// secure-channel type 5: a loopback TLS stand-in holding the fixture cards'
// remote-path keys, named in the configuration file beside the test program
// (section CasService, checked against a CA made at test time). The file is
// read once per process: the first use writes it, and the stand-in keeps its
// port for the whole run.

#include "tests/standins/CasStandIn.h"
#include "tests/standins/ServiceIdentity.h"

#include "Terminal/Foundation/INI.h"

#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace ManagerTesting {

class RemoteServiceBench {
public:
    static RemoteServiceBench& Get()
    {
        static RemoteServiceBench bench;
        return bench;
    }

    // A fresh service on the same port holding the remote-path keys of a
    // card of `generation`.
    void Fresh(int generation = 1)
    {
        service.reset();
        service = std::make_unique<Dov::Ziruvorozo::StandIns::CasStandIn>(
            Dov::Ziruvorozo::StandIns::FixtureRemoteKeys(generation), serverFile, port);
    }

    // Gone: the channel of type 5 cannot be opened.
    void Stop() { service.reset(); }

    // The service now running (after Get or Fresh), for scripting card
    // actions and reading what it was asked.
    Dov::Ziruvorozo::StandIns::CasStandIn& Service() { return *service; }

    ~RemoteServiceBench() { std::remove(configPath.c_str()); }

    RemoteServiceBench(const RemoteServiceBench&) = delete;
    RemoteServiceBench& operator=(const RemoteServiceBench&) = delete;

private:
    RemoteServiceBench()
    {
        const auto identity = Dov::Ziruvorozo::StandIns::MakeServiceIdentity("remote", {"localhost"});
        const std::string caFile = Write("ca.pem", identity.caPem);
        serverFile = Write("server.pem", identity.keyAndCertificatePem);
        service = std::make_unique<Dov::Ziruvorozo::StandIns::CasStandIn>(
            Dov::Ziruvorozo::StandIns::FixtureRemoteKeys(1), serverFile);
        port = service->Port();
        std::ofstream(configPath) << "[CasService]\nHostName = localhost\nPort = " << port
                                  << "\nUseSsl = true\nSslCaCertificate = " << caFile << "\n";
    }

    std::string Write(const char* name, const std::string& content)
    {
        const std::string path = directory.filePath(name).toStdString();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    QTemporaryDir directory;
    std::string configPath = Dov::Ziruvorozo::Terminal::GetDllPathAndName() + ".cfg";
    std::string serverFile;
    std::uint16_t port = 0;
    std::unique_ptr<Dov::Ziruvorozo::StandIns::CasStandIn> service;
};

} // namespace ManagerTesting
