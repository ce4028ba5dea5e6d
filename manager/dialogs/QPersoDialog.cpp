/*
 * Lets the operator pick one card from a personalisation job file. LoadDataFile reads the file
 * with a fresh JobReader and passes the job to FillTable. The table's current-cell signal keeps
 * the chosen card's index in selectedCard. GetData returns that card as a shared pointer that also
 * owns the reader. Read errors become localised messages shown in a box, and the field and the
 * table are then emptied.
 */
#include "manager/dialogs/QPersoDialog.h"

#include "manager/dialogs/DialogIcon.h"

#include "Terminal/Foundation/TerminalException.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QTableWidgetItem>

using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::JobReader;
using Dov::Ziruvorozo::Terminal::TerminalException;

namespace {

// Rows may be sorted by the operator: each row keeps the index of its card.
constexpr int CardIndexRole = Qt::UserRole;

// The dialog's own failures carry the message in the user's language.
TerminalException DialogError(const QString& message)
{
    return TerminalException(ErrorCode::InternalError, message.toUtf8().toStdString(), std::string());
}

QTableWidgetItem* TextItem(const std::string* text)
{
    // A missing value gives an item with empty text.
    return new QTableWidgetItem(text != nullptr ? QString::fromStdString(*text) : QString());
}

} // namespace

QPersoDialog::QPersoDialog(QWidget* parent) : QDialog(parent)
{
    ui.setupUi(this);
    setModal(true);
    ui.bOk->setEnabled(false);
    setWindowIcon(DialogIcon());
    connect(ui.bBrowse, &QPushButton::clicked, this, &QPersoDialog::Browse);
    connect(ui.bOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui.bCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui.table, &QTableWidget::currentCellChanged, this, [this](int currentRow, int, int, int) {
        ui.bOk->setEnabled(currentRow >= 0);
        const QTableWidgetItem* item = currentRow < 0 ? nullptr : ui.table->item(currentRow, 0);
        // The index comes from the first-column item rather than the row number, so it still names
        // the right card after the operator sorts; no current row gives -1.
        selectedCard = item != nullptr ? item->data(CardIndexRole).toInt() : -1;
    });
}

std::shared_ptr<const Job_Card> QPersoDialog::GetData() const
{
    const int index = selectedCard;
    const Job* job = reader ? reader->GetJob() : nullptr;
    if (index < 0 || job == nullptr)
        throw DialogError(tr("No data selected."));
    // The aliasing constructor shares ownership of the reader while pointing at one of its cards,
    // so the job stays alive while the caller holds the card, even after LoadDataFile replaces
    // `reader`. at() throws std::out_of_range for an index past the last card.
    return std::shared_ptr<const Job_Card>(reader, &job->Card.at(static_cast<std::size_t>(index)));
}

void QPersoDialog::Browse()
{
    const QString current = ui.leDataFile->text();
    const QString start = current.isEmpty() ? QDir::currentPath() : QFileInfo(current).absoluteFilePath();
    const QString chosen = QFileDialog::getOpenFileName(this, tr("Select Data File"), start, tr("XML files (*.xml)"));
    if (chosen.isEmpty())
        return;
    LoadDataFile(chosen);
}

void QPersoDialog::LoadDataFile(const QString& path)
{
    ui.leDataFile->setText(path);
    ui.table->setRowCount(0);
    try {
        const Job* job = nullptr;
        try {
            // Each file gets a new reader, so cards handed out earlier keep the previous reader
            // and its job.
            reader = std::make_shared<JobReader>();
            job = &reader->ReadFile(path.toUtf8().toStdString());
        } catch (const TerminalException& e) {
            // Only a failure to open the file gets its own message; every other terminal error is
            // reported as invalid XML. Exceptions of other types pass to the outer handler with
            // their own text.
            if (e.code == ErrorCode::OpenFileFailed)
                throw DialogError(tr("Unable to open file. The file is used by another process."));
            throw DialogError(tr("Error while parsing XML file. Invalid XML file."));
        }
        if (job->Card.empty())
            throw DialogError(tr("No cards defined in XML."));
        FillTable(*job);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, tr("Error"), QString::fromUtf8(e.what()), QMessageBox::Ok);
        ui.leDataFile->clear();
        ui.table->setRowCount(0);
    }
}

void QPersoDialog::FillTable(const Job& job)
{
    // Sorting while rows are filled would move rows under the loop.
    ui.table->setSortingEnabled(false);
    ui.table->setRowCount(static_cast<int>(job.Card.size()));
    for (std::size_t i = 0; i < job.Card.size(); ++i) {
        const Job_Card& card = job.Card[i];
        const int row = static_cast<int>(i);
        auto* id = new QTableWidgetItem(QString::fromStdString(card.Id));
        id->setData(CardIndexRole, row);
        ui.table->setItem(row, 0, id);
        // Cards without contact chip data show only the Id column.
        if (const auto* chip = card.ContactChipData) {
            ui.table->setItem(row, 1, TextItem(chip->CardNumber));
            ui.table->setItem(row, 2, TextItem(chip->FirstName));
            ui.table->setItem(row, 3, TextItem(chip->LastName));
        }
    }
    // File order first; the operator may sort by a column afterwards.
    ui.table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    ui.table->setSortingEnabled(true);
}
