#include "backup/ui/taskprop/TaskPropAdvancedPages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "backup/model/TaskTypes.h"

TOptionsPage::TOptionsPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex) {}
void TOptionsPage::LoadOptions(TTask&) {}
void TOptionsPage::StoreOptions(TTask&) {}

TErrorPage::TErrorPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    MakeCheckBox("ErrorFlagAutoResetCheckBox");
    // The error flag's state: a coloured panel with its text, and the reset.
    auto* panel = new QFrame(this);
    panel->setObjectName("ErrorFlagPanel");
    panel->setAutoFillBackground(true);
    panel->setFrameShape(QFrame::StyledPanel);
    auto* panelLayout = new QHBoxLayout(panel);
    auto* text = new QLabel(panel);
    text->setObjectName("ErrorFlagErrorStrLabel");
    panelLayout->addWidget(text, 1);
    Body()->addWidget(panel);
    MakeButton("ErrorFlagResetNowButton");
}
void TErrorPage::LoadErrorHandling(TTask&) {}
void TErrorPage::StoreErrorHandling(TTask&) {}

TAdvancedPage::TAdvancedPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex) {}

TRunPage::TRunPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    MakeDefaultCustomPair("Run");
    MakeCheckBox("RunBeforeCheckBox");
    MakeCheckBox("RunAfterCheckBox");
}
void TRunPage::LoadRunPrograms(TTask&) {}
void TRunPage::StoreRunPrograms(TTask&) {}

TDialPage::TDialPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    MakeDefaultCustomPair("Dial");
}
void TDialPage::LoadDialUp(TTask&) {}
void TDialPage::StoreDialUp(TTask&) {}
void TDialPage::DialComboBoxChange() {}

THardwarePage::THardwarePage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    MakeDefaultCustomPair("Hardware");
}
void THardwarePage::LoadHardwareProfiles(TTask&) {}
void THardwarePage::StoreHardwareProfiles(TTask&) {}

TBandwidthPage::TBandwidthPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    MakeDefaultCustomPair("Bandwidth");
    MakeCheckBox("BandwidthUseCheckBox");
}
void TBandwidthPage::LoadBandwidth(TTask&) {}
void TBandwidthPage::StoreBandwidth(TTask&) {}

TPasswordPage::TPasswordPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    MakeDefaultCustomPair("Password");
    MakeEdit("PasswordNewEdit", true);
    MakeEdit("PasswordConfirmEdit", true);
}
void TPasswordPage::LoadTaskPassword(TTask&) {}
void TPasswordPage::StoreTaskPassword(TTask&) {}

TLogPage::TLogPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    MakeDefaultCustomPair("Log");
    MakeCheckBox("LogEnabledCheckBox");
}
void TLogPage::LoadLog(TTask&) {}
void TLogPage::StoreLog(TTask&) {}

TPerformancePage::TPerformancePage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    MakeDefaultCustomPair("Performance");
}
void TPerformancePage::LoadPerformance(TTask&) {}
void TPerformancePage::StorePerformance(TTask&) {}

TPowerPage::TPowerPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    MakeDefaultCustomPair("Power");
}
void TPowerPage::LoadPower(TTask&) {}
void TPowerPage::StorePower(TTask&) {}
