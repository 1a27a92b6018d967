// Screenshots of the task import and settings maintenance wizards for docs/screenshots: run under Xvfb
// by scripts/screenshots with a temporary home and registry.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <cstdio>

#include "backup/model/TaskTypesMainData.h"
#include "backup/ui/tools/SettingsMaintenance.h"
#include "backup/ui/tools/TaskImportWizard.h"
#include "tests/support/ScreenshotSupport.h"

namespace {

// Three old tasks with names, the first an FTP task.
const char* const kOldTasks = R"(REGEDIT4

[HKEY_CURRENT_USER\Software\Fern Wright\Tidewatcher\3.0\Tasks\1]
"Name"="Documents to server"
"TaskAction"="taBackup"

[HKEY_CURRENT_USER\Software\Fern Wright\Tidewatcher\3.0\Tasks\1\Source\SourceFolders\0]
"Folder"="C:\\Users\\alice\\Documents"

[HKEY_CURRENT_USER\Software\Fern Wright\Tidewatcher\3.0\Tasks\1\Destination]
"DestType"=hex:01
"DestFTP_Address"="files.example.org/backup"
"DestFTP_Port"=dword:00000015

[HKEY_CURRENT_USER\Software\Fern Wright\Tidewatcher\3.0\Tasks\1\Compress]
"CompressUse"=dword:00000001

[HKEY_CURRENT_USER\Software\Fern Wright\Tidewatcher\3.0\Tasks\2]
"Name"="Photo archive"
"TaskAction"="taMove"

[HKEY_CURRENT_USER\Software\Fern Wright\Tidewatcher\3.0\Tasks\3]
"Name"="Mirror of projects"
"TaskAction"="taSynchronize"
)";

}  // namespace

// Drives each form by setting its widgets and clicking its buttons, then hands it to shoot with
// the name of the picture. The event loop is not started: a click runs its directly connected
// handlers before it returns.
int main(int argc, char** argv)
{
    // Created before argv is read, since Qt takes the options it knows out of argc and argv;
    // argv[1] is then the first argument left.
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    fwtest::importRegFixture(kOldTasks);

    TMainData data;
    {
        TTaskImportWizardForm form(data);
        fwtest::shoot(form, out + "/TaskImportWizardForm-Welcome.png");
        form.SelectListBox->setCurrentRow(2);
        form.BottomNextButton->click();
        // One Next click has to leave at least two tasks in the preview list, since item() gives
        // null for a row that does not exist.
        form.PreviewCheckListBox->item(1)->setCheckState(Qt::Unchecked);
        form.PreviewCheckListBox->setCurrentRow(0);
        fwtest::shoot(form, out + "/TaskImportWizardForm-Preview.png");
    }
    {
        // A projects file that ends inside its first record.
        QTemporaryDir dir(QDir::tempPath() + "/tw-XXXXXX");
        // The folder is declared ahead of the form, so the form is destroyed first and the file is
        // there as long as the form is.
        const QString file = dir.filePath("Tidewatcher.dat");
        QFile damaged(file);
        damaged.open(QIODevice::WriteOnly);
        // The length is passed because the bytes hold zeros, where a plain C string would end.
        // After the count of 1 comes a text length of 7 with just three bytes, "Pro", behind it.
        damaged.write("Hollin Forge Tidewatcher v. 1\x1b\x00\x00\x00\x00\x01\x00\x00\x00\x07\x00\x00\x00Pro", 45);
        // Closing writes out what QFile has buffered, so the wizard finds all 45 bytes.
        damaged.close();
        TTaskImportWizardForm form(data);
        form.SelectListBox->setCurrentRow(0);
        form.BottomNextButton->click();
        form.DetailsFileEdit->setText(file);
        fwtest::shoot(form, out + "/TaskImportWizardForm-Details.png");
        form.BottomNextButton->click();
        fwtest::shoot(form, out + "/TaskImportWizardForm-Read.png");
    }
    {
        QTemporaryDir dir(QDir::tempPath() + "/maint-XXXXXX");
        TMaintenanceForm form(data, [] {});
        fwtest::shoot(form, out + "/MaintenanceForm-Welcome.png");
        form.WelcomeBackupRadioButton->click();
        form.NextButton->click();
        // Set before Next goes on, so the backup lands in the temporary folder, which is removed
        // at the end of the block.
        form.BackupOptionsFilenameEdit->setText(dir.filePath("Vellumkeep Settings Backup.reg"));
        form.NextButton->click();
        fwtest::shoot(form, out + "/MaintenanceForm-BackupDone.png");
    }
    return 0;
}
