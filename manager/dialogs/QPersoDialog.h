#pragma once

#include "ui_PersoDialog.h"

#include "Terminal/Job/JobReader.h"

#include <QDialog>
#include <QString>

#include <atomic>
#include <memory>

// Lets the operator choose a personalisation job file and one card of it.
// Kept by the main window for its lifetime, so the last file and selection
// survive between "Import Data" and "Personalize Card".
class QPersoDialog : public QDialog {
    Q_OBJECT

public:
    explicit QPersoDialog(QWidget* parent = nullptr);

    // The job card of the selected row. It stays whole for as long as the
    // caller holds it, when the dialog reads another file meanwhile too (a
    // personalisation task works on the card it was given). No selected row
    // raises -1 "No data selected.".
    std::shared_ptr<const Job_Card> GetData() const;

    // Reads a job file into the table (what choosing a file in the browse
    // step does); a file that cannot be read is reported in a message box
    // and leaves the field and the table empty.
    void LoadDataFile(const QString& path);

private:
    void Browse();
    void FillTable(const Job& job);

    Ui_PersoDialog ui;
    // The reader of the last file; each file gets a reader of its own.
    std::shared_ptr<Dov::Ziruvorozo::Terminal::JobReader> reader;
    // The job card index of the current row, -1 without one.
    std::atomic<int> selectedCard{-1};
};
