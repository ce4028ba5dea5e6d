/*
 * Holds the applet folder in a text field. The field starts with a preset path, and Browse
 * replaces it with a folder the operator chooses. GetAppletDirectory reads the field as it stands,
 * whether or not the dialog was accepted.
 */
#include "manager/dialogs/QInitDialog.h"

#include "manager/dialogs/DialogIcon.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {

const char* const PresetDirectory =
    "D:\\Ziruvorozo\\_Resources\\Personalization\\Resources\\Releases\\DOV_eID_Card_1.0_PRD_fixed";

} // namespace

QInitDialog::QInitDialog(QWidget* parent) : QDialog(parent)
{
    ui.setupUi(this);
    setModal(true);
    setWindowIcon(DialogIcon());
    ui.leAppletDirectory->setText(QString::fromUtf8(PresetDirectory));
    ui.bOk->setEnabled(true);
    connect(ui.bBrowseAppletDirectory, &QPushButton::clicked, this, &QInitDialog::Browse);
    connect(ui.bOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui.bCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString QInitDialog::GetAppletDirectory() const
{
    return ui.leAppletDirectory->text();
}

void QInitDialog::Browse()
{
    const QString current = ui.leAppletDirectory->text();
    // Browsing starts from the field's path made absolute, or from the working directory when the
    // field is empty.
    const QString start = current.isEmpty() ? QDir::currentPath() : QFileInfo(current).absoluteFilePath();
    const QString chosen = QFileDialog::getExistingDirectory(
        this, QCoreApplication::translate("QInitDialog", "Select Applet Directory"), start,
        QFileDialog::ShowDirsOnly);
    // A cancelled folder dialog returns an empty string, so the field keeps its earlier value.
    if (chosen.isEmpty())
        return;
    ui.leAppletDirectory->setText(chosen);
    ui.bOk->setEnabled(!ui.leAppletDirectory->text().isEmpty());
}
