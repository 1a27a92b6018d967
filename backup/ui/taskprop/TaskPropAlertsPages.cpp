#include "backup/ui/taskprop/TaskPropAlertsPages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QSpinBox>

#include "backup/model/TaskTypes.h"

TEventsPage::TEventsPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    MakeDefaultCustomPair("Events");
    MakeComboBox("EventsComboBox", {"Scheduled Task Run", "Manual Task Run",
                                    "Application Silent Mode (VELLUMKEEP.EXE /SILENT)"});
    auto* rows = new QScrollArea(this);
    rows->setObjectName("EventsScrollBox");
    rows->setWidgetResizable(true);
    rows->setWidget(new QWidget(rows));
    Body()->addWidget(rows);
}

void TEventsPage::LoadAlerts(TTask&) {}
void TEventsPage::StoreAlerts(TTask&) {}
void TEventsPage::EventsComboBoxChange() {}

TEmailPage::TEmailPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    MakeDefaultCustomPair("Email");
    MakeEdit("EmailSMTPServerEdit");
    MakeSpinBox("EmailSMTPPortEdit", "EmailSMTPPortUpDown");
    MakeCheckBox("EmailSMTPAuthCheckBox");
    MakeEdit("EmailSMTPAuthUserEdit");
    MakeEdit("EmailSMTPAuthPasswordEdit", true);
    MakeEdit("EmailToEdit");
    MakeEdit("EmailFromEdit");
    MakeEdit("EmailSubjectEdit");
}

void TEmailPage::LoadEmail(TTask&) {}
void TEmailPage::StoreEmail(TTask&) {}
void TEmailPage::EmailSMTPAuthCheckBoxClick() {}
