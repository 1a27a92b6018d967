/*
 * Edits the log settings and greys out the file-related controls while saving to a file is off.
 * The state is worked out once after loading and again on each click of the check box. Disabling
 * affects input alone: the exchange still reads disabled controls, so a file name or size survives
 * OK with the box cleared.
 */
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "recovery/ui/settings/ProgSettingsPages.h"

namespace recovery::ui {
namespace {

// These labels need names so that the loop in updateEnabling can find them.
constexpr int kFileNameLabel = 4242;
constexpr int kKbLabel = 4243;
constexpr int kSizeLabel = 4244;
// Controls that matter only while the log is saved in a file.
constexpr int kFileControls[] = {1062, 1124, 1147, kFileNameLabel, kKbLabel, kSizeLabel};

}  // namespace

CProgSettings_Logging::CProgSettings_Logging()
    : CProgSettingsPage(292, "Logging", "ProgrammSettings.Logging", 357)
{
}

void CProgSettings_Logging::BuildControls(QVBoxLayout& layout)
{
    SettingsExchange& exchange = Exchange();
    // Identifier 1112 also names a check box on the common page. Lookups start from the page
    // itself, so identifiers need to be unique only within one page.
    saveInFile_ = AddCheck(layout, 1112, "Save log in file");
    exchange.Bind(saveInFile_, SettingsInt::SaveLogInFile);
    AddText(layout, kFileNameLabel, "Log file name:");
    auto* name = new QLineEdit(this);
    name->setObjectName("1062");
    name->setMaxLength(static_cast<int>(settings_layout::kLogFileNameUnits) - 1);
    layout.addWidget(name);
    exchange.Bind(name, SettingsText::LogFileName);
    exchange.Bind(AddCheck(layout, 1124, "Clear log file on startup"), SettingsInt::ClearLogOnStart);
    exchange.Bind(AddCheck(layout, 1125, "Write log in system debug window"), SettingsInt::LogToDebugOutput);
    auto* sizeRow = new QHBoxLayout;
    auto* sizeLabel = new QLabel("Maximum log file size:", this);
    sizeLabel->setObjectName(QString::number(kSizeLabel));
    sizeRow->addWidget(sizeLabel);
    // A size below 1 or above the maximum is clamped when loaded, and OK then stores the clamped
    // number: a stored 0 comes back as 1.
    QSpinBox* size = MakeSpin(1147, 1, kMaxLogSizeKb);
    sizeRow->addWidget(size);
    auto* kb = new QLabel("KB", this);
    kb->setObjectName(QString::number(kKbLabel));
    sizeRow->addWidget(kb);
    sizeRow->addStretch(1);
    layout.addLayout(sizeRow);
    layout.addStretch(1);
    exchange.Bind(size, SettingsInt::MaxLogSizeKb);
    // Qt emits clicked for user actions but not for setChecked, so loading doesn't run the handler
    // and AfterLoad has to set the enabling.
    connect(saveInFile_, &QCheckBox::clicked, this, &CProgSettings_Logging::onSaveInFile);
}

void CProgSettings_Logging::AfterLoad()
{
    updateEnabling();
}

void CProgSettings_Logging::onSaveInFile()
{
    Exchange().FromControls();
    updateEnabling();
}

void CProgSettings_Logging::updateEnabling()
{
    const bool on = saveInFile_->isChecked();
    for (const int id : kFileControls) {
        // The debug-window box, 1125, is absent from the list and stays usable either way. An
        // identifier without a widget is skipped.
        if (auto* control = findChild<QWidget*>(QString::number(id))) control->setEnabled(on);
    }
}

}  // namespace recovery::ui
