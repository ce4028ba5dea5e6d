// The card manager's entry point: one light colour scheme, the Fusion style,
// the program's identity, a command line with help and version only, then
// the main window and the event loop.
#include "manager/ApplicationPalette.h"
#include "manager/Holmbrook.h"

#include "Terminal/Foundation/ProductVersion.h"
#include "Terminal/Profiles/CardProfiles.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDate>
#include <QPrinterInfo>
#include <QStyle>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);

    QApplication::setPalette(ApplicationPalette::Make(QApplication::style()->standardPalette()));
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setApplicationVersion(QString::fromLatin1(Dov::Ziruvorozo::Terminal::ProductVersion));

    QCommandLineParser parser;
    QApplication::setOrganizationName(QStringLiteral("Kestrona"));
    QApplication::setOrganizationDomain(QStringLiteral("kestrona.example"));
    QApplication::setApplicationName(QStringLiteral("Kestrona Ziruvorozo"));
    parser.setApplicationDescription(
        QStringLiteral("Kestrona Ziruvorozo tool for smart card management.\nCopyright (C) %1 Kestrona")
            .arg(QDate::currentDate().year()));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(application);

    QPrinterInfo::defaultPrinter();

    // From here on nothing that the program or its libraries print reaches a terminal.
    // A stream that cannot be redirected keeps writing where it did.
    std::FILE* reopened = std::freopen("/dev/null", "a", stderr);
    reopened = std::freopen("/dev/null", "a", stdout);
    static_cast<void>(reopened);

    // Every card family is recognised by its profile from the first card on.
    Dov::Ziruvorozo::Terminal::RegisterCardProfiles();

    Holmbrook window;
    window.setStyle(QApplication::style());
    window.show();
    return QApplication::exec();
}
