/*
 * Lets the user choose between scanning the free space and the entire drive, kept as a single
 * integer setting. LoadData shows the setting on two radio buttons, and Next writes the choice
 * back.
 */
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "recovery/ui/wizard/WizardModePages.h"

namespace recovery::ui {

CWizardMode_Step3::CWizardMode_Step3() : CWizardPage(329, 146, "Wizard.Step3") {}

void CWizardMode_Step3::BuildControls(QVBoxLayout& layout)
{
    AddText(layout, -1, "Select what program should do:");
    freeSpace_ = new QRadioButton("Scan free drive space only", this);
    freeSpace_->setObjectName("1085");
    layout.addWidget(freeSpace_);
    AddText(layout, 1214,
            "The program will look for deleted files in the free drive space only. Only the free clusters will be "
            "checked, therefore it is relatively fast.")
        ->setIndent(20);
    wholeDrive_ = new QRadioButton("Scan entire drive", this);
    wholeDrive_->setObjectName("1122");
    layout.addWidget(wholeDrive_);
    AddText(layout, 1215,
            "Files that may be invisible to the file system will be included in the search. Every cluster on the "
            "drive will be checked, therefore the scan will be slower.")
        ->setIndent(20);
    AddHint(layout);
}

void CWizardMode_Step3::LoadData()
{
    // Any value but 0 means free space only; a stored 2 would tick the first button and be written
    // back as 1.
    const bool freeOnly = CApp::Current()->Settings().Get(SettingsInt::ScanFreeSpaceOnly) != 0;
    freeSpace_->setChecked(freeOnly);
    wholeDrive_->setChecked(!freeOnly);
}

platform::ui::PageTurn CWizardMode_Step3::OnWizardNext()
{
    // One button is enough to read: radio buttons with the same parent exclude each other, so
    // unticked here means the entire drive.
    CApp::Current()->Settings().Set(SettingsInt::ScanFreeSpaceOnly, freeSpace_->isChecked() ? 1 : 0);
    return platform::ui::PageTurn::GoOn();
}

}  // namespace recovery::ui
