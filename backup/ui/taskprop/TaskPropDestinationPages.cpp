#include "backup/ui/taskprop/TaskPropDestinationPages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"

TDestPage::TDestPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    MakeComboBox("DestSelComboBox", {"Backup to Local/LAN", "Backup to FTP location"});
    MakeEdit("DestLocalFolderEdit");
}

void TDestPage::LoadDestinationKind(TTask&) {}
void TDestPage::StoreDestinationKind(TTask&) {}
void TDestPage::LoadDestination(TTask&) {}
void TDestPage::StoreDestination(TTask&) {}

TCompressPage::TCompressPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    MakeCheckBox("CompressUseCheckBox");
    MakeComboBox("CompressComboBox");
    MakeRadioGroup({"CompressSeparateRadioButton", "CompressSingleRadioButton"});
    MakeEdit("CompressPasswordEdit", true);
    MakeEdit("CompressPasswordReenterEdit", true);
}

void TCompressPage::FillArchivers()
{
    auto* box = findChild<QComboBox*>("CompressComboBox");
    box->clear();
    box->addItem(QStringLiteral("Built-in ZIP compressor (WinZIP, PkZIP compatible)"));
    const TExternalCompressorsSettings& archivers = GlobalSettings().ExternalCompressors;
    for (std::size_t i = 0; i < archivers.Count(); ++i)
        box->addItem(QString::fromStdString(archivers[i].GetName()));
}

void TCompressPage::LoadCompression(TTask&) {}
void TCompressPage::StoreCompression(TTask&) {}

TCryptPage::TCryptPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    MakeCheckBox("CryptUseCheckBox");
    MakeComboBox("CryptComboBox");
    MakeEdit("CryptPasswordEdit", true);
    MakeEdit("CryptPasswordReenterEdit", true);
}

void TCryptPage::FillEncryptors()
{
    auto* box = findChild<QComboBox*>("CryptComboBox");
    box->clear();
    const TExternalEncryptorsSettings& encryptors = GlobalSettings().ExternalEncryptors;
    for (std::size_t i = 0; i < encryptors.Count(); ++i)
        box->addItem(QString::fromStdString(encryptors[i].GetName()));
}

void TCryptPage::LoadEncryption(TTask&) {}
void TCryptPage::StoreEncryption(TTask&) {}
void TCryptPage::CryptComboBoxChange() {}

TVersionsPage::TVersionsPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    MakeRadioGroup({"VersionsDontSaveRadioButton", "VersionsSaveToSameFolderRadioButton",
                    "VersionsSaveToArchiveFolderRadioButton"});
    MakeRadioGroup({"VersionsNumUnlimitedRadioButton", "VersionsNumExactRadioButton"});
}

void TVersionsPage::LoadVersions(TTask&) {}
void TVersionsPage::StoreVersions(TTask&) {}

TObsoletePage::TObsoletePage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    MakeRadioGroup({"ObsoleteLeaveRadioButton", "ObsoleteDeleteRadioButton", "ObsoleteDeleteRecycleBinRadioButton",
                    "ObsoleteMoveToSameFolderRadioButton", "ObsoleteMoveToArcFolderRadioButton"});
    MakeRadioGroup({"ObsoleteFolderKeepUnlimitedRadioButton", "ObsoleteFolderKeepNumRadioButton"});
}

void TObsoletePage::LoadObsolete(TTask&) {}
void TObsoletePage::StoreObsolete(TTask&) {}
