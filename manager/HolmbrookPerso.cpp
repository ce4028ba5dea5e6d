// Data import and personalisation from a personalisation job file: the
// import shows one job card's holder data in the form, the personalisation
// configures and personalises the inserted card from its chip data
// (Manager::PersonalizeCard).
#include "manager/Holmbrook.h"
#include "manager/ViewConversions.h"
#include "manager/dialogs/QPersoDialog.h"
#include "manager/operations/PersonalizeCard.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Card/FilePicture.h"
#include "Terminal/Card/ReadBehaviour.h"
#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/NumberFormat.h"
#include "Terminal/Foundation/TerminalException.h"

#include <QLocale>

using Dov::Ziruvorozo::Terminal::AppletState;
using Dov::Ziruvorozo::Terminal::bytes;
using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::FilePicture;
using Dov::Ziruvorozo::Terminal::LogLevel;
using Dov::Ziruvorozo::Terminal::ReadBehaviour;
using Dov::Ziruvorozo::Terminal::TerminalException;

namespace Manager = Dov::Ziruvorozo::Manager;

// Runs wholly on the GUI thread: the modal job dialog, the form filling and the picture caching
// happen inside this call, and each call ends with exactly one TaskFinished, an error one only
// when an exception escaped the filling.
void Holmbrook::ImportData()
{
    // Taken before the dialog's event loop runs, so the caching below goes by the view that was
    // shown when the import was asked for.
    const ViewTicket asked = Ticket();
    emit TaskStarting(tr("Importing data..."));
    bool failed = false;
    {
        try {
            // The busy state has disabled the window; the dialog takes the input.
            persoDialog->setEnabled(true);
            if (persoDialog->exec() == QDialog::Accepted) {
                const FillingScope filling(*this);
                const auto job = persoDialog->GetData();
                // The basic card labels and status icon stay; the root tab's edits are emptied,
                // the placeholder picture is set and its groups are hidden, so each field below
                // shows only what the job file gives.
                ClearLayout(false);
                // A job with no chip data leaves the form emptied, with the placeholder picture,
                // yet still enables the personalise command.
                const Job_Card_ContactChipData* chip = job != nullptr ? job->ContactChipData : nullptr;
                if (chip != nullptr) {
                    const struct {
                        const std::string* value;
                        QLineEdit* edit;
                    } fields[] = {
                        {chip->FirstName, ui.leFirstName},   {chip->LastName, ui.leLastName},
                        {chip->Gender, ui.leGender},         {chip->BirthPlace, ui.leBirthPlace},
                        {chip->Oib, ui.leOib},               {chip->Employer, ui.leEmployer},
                        {chip->Department, ui.leDepartment}, {chip->Function, ui.leFunction},
                        {chip->ReferenceNumber, ui.leReferenceNumber}, {chip->Additional, ui.leAdditional},
                    };
                    // A null member leaves its edit empty after ClearLayout.
                    for (const auto& field : fields)
                        if (field.value != nullptr)
                            field.edit->setText(Utf8(*field.value));
                    // Formatted in the system's short date format, as the load shows dates.
                    if (chip->BirthDate != nullptr)
                        ui.leBirthDate->setText(
                            ToQDate(*chip->BirthDate).toString(QLocale::system().dateFormat(QLocale::ShortFormat)));
                }
                // A ToQPixmap failure here reaches the outer catch and fails the whole import,
                // whereas the load's ShowPicture only hides the frame.
                if (chip != nullptr && chip->Picture != nullptr && chip->Picture->__ptr != nullptr) {
                    // Copies __size bytes from __ptr; for example 20480 bytes show as 20480 / 1024
                    // = 20 KB, asked for with two decimals.
                    const bytes picture(chip->Picture->__ptr, chip->Picture->__ptr + chip->Picture->__size);
                    ui.lPicture->setPixmap(ToQPixmap(picture));
                    ui.lPictureSize->setText(Utf8(Dov::Ziruvorozo::Terminal::ToString(double(picture.size()) / 1024, 2))
                                             + QStringLiteral(" KB"));
                    // The object cache of the card asked for holds the
                    // imported picture, when the load cached the picture's
                    // record: the GUI thread sends the card no command.
                    try {
                        // No card answered for the ticket means nothing is cached.
                        if (const CardPtr card = Answered(asked).card) {
                            // A record that is not in the cache gives no file, so nothing is
                            // stored.
                            if (const auto file = card->Get<FilePicture>("", ReadBehaviour::ReadFromCache)) {
                                file->SetPicture(picture);
                                file->SerializeData();
                            }
                        }
                    } catch (const std::exception& e) {
                        // A caching failure is only logged: the form keeps the picture and the
                        // import still counts as done.
                        Log->Append(LogLevel::Error, std::string("Imported picture not cached. ") + e.what());
                    }
                } else {
                    ui.lPicture->setPixmap(QPixmap(QStringLiteral(":/Holmbrook/Images/Delete_32.png")));
                    ui.lPictureSize->setText(QStringLiteral("0 KB"));
                }
                ui.actionPersonalizeCard->setEnabled(true);
            }
        } catch (const std::exception& e) {
            Log->Append(LogLevel::Error, std::string("Import of data failed. ") + e.what());
            failed = true;
        } catch (...) {
            failed = true;
        }
    }
    // A cancelled dialog also ends without error.
    if (failed)
        emit TaskFinished(true,
                          QStringLiteral("<p>") + tr("Import of data failed.") + QStringLiteral("</p><p>")
                              + tr("Please try the action again.\nIf the error persist please contact your System "
                                   "Administrator.")
                              + QStringLiteral("</p>"),
                          QString());
    else
        emit TaskFinished(false, QString(), QString());
}

void Holmbrook::PersonalizeCard()
{
    const ViewTicket asked = Ticket();
    // Declining returns before TaskStarting, so no TaskFinished is owed.
    if (!Confirm(tr("Confirm Personalization"), tr("Are you sure you want to personalize card with the displayed data?")))
        return;
    // Announced before the task is queued: the window is busy at once, so no
    // other command (another job file read among them) comes between.
    emit TaskStarting(tr("Personalizing card..."));
    // The job card selected now, which the task keeps whole whatever file
    // the dialog reads meanwhile.
    std::shared_ptr<const Job_Card> job;
    // A GetData failure leaves job null; the task then throws InvalidArgument, so the one
    // TaskFinished still comes from the task.
    try {
        job = persoDialog->GetData();
    } catch (const std::exception& e) {
        Log->Append(LogLevel::Error, std::string("No job card selected. ") + e.what());
    }
    // The ticket is resolved on the GUI thread; state is a copy, made mutable because the status
    // hook writes into it while cardState stays the GUI thread's.
    StartTask([this, ticket = Answered(asked), state = cardState, job]() mutable {
        try {
            const Job_Card_ContactChipData* chip = job ? job->ContactChipData : nullptr;
            // Chip data is checked before the card, so a missing job reports as a failure even
            // when the card is gone.
            if (chip == nullptr)
                throw TerminalException(ErrorCode::InvalidArgument, "The job card holds no chip data.");
            if (!ticket.card)
                throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.");
            // The hooks handed to Manager::PersonalizeCard: one resets the card and returns the
            // ticket's card, the other reads and shows the status and returns the state it read,
            // both on the task's copy of the state.
            const Manager::PersonalizationSteps steps{
                [&] {
                    ResetCard(ticket);
                    return ticket.card;
                },
                [&](const CardPtr& card) { return RefreshStatusFor(ticket, card, state).state; }};
            // Starts from the applet status copied when the command was given.
            Manager::PersonalizeCard(ticket.card, *chip, state.appletStatus, steps, NoChannelText());
            emit TaskFinished(false, QString(), tr("The card has been successfully personalized."));
        } catch (...) {
            // Rethrowing lets a std::exception's message be logged; any other exception is not
            // logged, and both end in the same error TaskFinished.
            try {
                throw;
            } catch (const std::exception& e) {
                Log->Append(LogLevel::Error, std::string("Personalization failed. ") + e.what());
            } catch (...) {
            }
            emit TaskFinished(true,
                              QStringLiteral("<p>") + tr("Personalization failed.") + QStringLiteral("</p><p>")
                                  + tr("Please try the action again.\nIf the error persist please contact your "
                                       "System Administrator.")
                                  + QStringLiteral("</p>"),
                              QString());
        }
    });
}
