// The PIN letter of a card unlock, printed at once on the system's default
// printer without a print dialog.
#include "manager/Holmbrook.h"
#include "manager/PinLetter.h"

#include "Cas/ZARUraRiruzodH.h"
#include "Terminal/Foundation/Log.h"

#include <QDateTime>
#include <QPrinter>
#include <QPrinterInfo>

using Dov::Ziruvorozo::Terminal::LogLevel;

std::unique_ptr<QPrinter> Holmbrook::DefaultLetterPrinter() const
{
    const QPrinterInfo printer = QPrinterInfo::defaultPrinter();
    if (printer.isNull()) {
        // The letter carries the only copy of the new PIN: without a printer
        // to send it to, it is not printed anywhere else.
        Log->Append(LogLevel::Error, "dPrinter isNull");
        return nullptr;
    }
    Log->Append(LogLevel::Info, "dPrinter is" + printer.printerName().toUtf8().toStdString());
    return std::make_unique<QPrinter>(printer, QPrinter::ScreenResolution);
}

bool Holmbrook::PrintUnlockForm(const ZARUraRiruzod::cardActionRequest& request, const std::string& actionId,
                                const std::string& pin)
{
    // One date and time for the whole letter.
    const QDateTime printedAt = QDateTime::currentDateTime();
    const std::unique_ptr<QPrinter> printer = letterPrinter ? letterPrinter() : DefaultLetterPrinter();
    if (!printer)
        return false;
    const PinLetter letter({actionId, request.id, request.officeName, request.officeContact, request.cardId,
                            request.userName, request.userOib},
                           pin, printedAt);
    const bool printed = letter.Print(*printer);
    if (!printed)
        Log->Append(LogLevel::Error, "The PIN letter of card action " + actionId + " was not printed.");
    return printed;
}
