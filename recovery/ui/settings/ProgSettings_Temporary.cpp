/*
 * Lets the user keep the system's temporary folder or name another one. The radio buttons feed a
 * tracked number in the exchange, which decides whether the edit and the browse button are enabled
 * and which folder is stored. Loading works the choice out afresh from the folder; storing refuses
 * a custom folder that isn't a full path and otherwise writes both fields together.
 */
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <string_view>

#include "recovery/engine/recovery/RecoveryDestination.h"
#include "recovery/ui/settings/ProgSettingsPages.h"

namespace recovery::ui {
namespace {

std::string_view withoutTrailingSlash(std::string_view folder)
{
    // Removes a single slash: "/tmp/" becomes "/tmp". The size test keeps the root "/" from
    // turning into an empty name.
    if (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    return folder;
}

}  // namespace

CProgSettings_Temporary::CProgSettings_Temporary()
    : CProgSettingsPage(293, "Temporary Folder", "ProgrammSettings.Temporary", 358)
{
}

bool CProgSettings_Temporary::IsSystemFolder(const std::string& folder)
{
    // Linux names keep their case: compared byte for byte.
    const std::string system = SystemTempFolder().string();
    return withoutTrailingSlash(folder) == withoutTrailingSlash(system);
}

void CProgSettings_Temporary::BuildControls(QVBoxLayout& layout)
{
    // Both buttons have the page as parent, which makes them exclusive: checking one clears the
    // other.
    system_ = new QRadioButton("System default temporary folder", this);
    system_->setObjectName("1122");
    layout.addWidget(system_);
    custom_ = new QRadioButton("Custom temporary folder:", this);
    custom_->setObjectName("1085");
    layout.addWidget(custom_);
    auto* row = new QHBoxLayout;
    folder_ = new QLineEdit(this);
    folder_->setObjectName("1148");
    folder_->setMaxLength(static_cast<int>(settings_layout::kCustomTempFolderUnits) - 1);
    row->addWidget(folder_, 1);
    browse_ = new QPushButton("Browse...", this);
    browse_->setObjectName("1034");
    // In a QDialog push buttons are auto-default, and Enter could then press this one instead of
    // the dialog's own button.
    browse_->setAutoDefault(false);
    row->addWidget(browse_);
    layout.addLayout(row);
    layout.addStretch(1);
    // Without this the number would not be loaded or have a place in the copy beforehand;
    // FromControls leaves it alone because it has no control.
    Exchange().Track(SettingsInt::UseCustomTempFolder);
    Exchange().Bind(folder_, SettingsText::CustomTempFolder);
    connect(system_, &QRadioButton::clicked, this, &CProgSettings_Temporary::onChoice);
    connect(custom_, &QRadioButton::clicked, this, &CProgSettings_Temporary::onChoice);
    connect(browse_, &QPushButton::clicked, this, &CProgSettings_Temporary::OnBrowse);
}

void CProgSettings_Temporary::AfterLoad()
{
    // The choice follows the folder, whatever was stored with it.
    const bool custom = !IsSystemFolder(Exchange().Text(SettingsText::CustomTempFolder));
    // With "/tmp" as the system folder, a stored "/tmp/" selects the system button and sets 0,
    // even if 1 was stored.
    Exchange().Value(SettingsInt::UseCustomTempFolder) = custom ? 1 : 0;
    (custom ? custom_ : system_)->setChecked(true);
    // Called directly because setChecked doesn't emit clicked, so onChoice hasn't run.
    updateEnabling();
}

void CProgSettings_Temporary::onChoice()
{
    Exchange().Value(SettingsInt::UseCustomTempFolder) = custom_->isChecked() ? 1 : 0;
    updateEnabling();
}

void CProgSettings_Temporary::updateEnabling()
{
    const bool custom = Exchange().Value(SettingsInt::UseCustomTempFolder) == 1;
    folder_->setEnabled(custom);
    browse_->setEnabled(custom);
}

void CProgSettings_Temporary::OnBrowse()
{
    CApp* app = CApp::Current();
    if (!app) return;
    const auto folder = app->Prompt()->BrowseForFolder({.title = kBrowseTitle, .initialFolder = folder_->text().toStdString()});
    // No result or an empty one leaves the edit unchanged.
    if (folder && !folder->empty()) folder_->setText(QString::fromStdString(*folder));
}

bool CProgSettings_Temporary::Store()
{
    // "Try to open" recovers into this folder: a relative one would lie
    // below whatever folder the program was started in.
    const std::string typed = folder_->text().toStdString();
    // Checked before anything is copied, so a refusal leaves both the exchange and the block as
    // they were. The edit's text is ignored when the system folder is chosen.
    if (custom_->isChecked() && !IsFullPath(typed)) {
        if (CApp* app = CApp::Current())
            app->Prompt()->ShowMessageBox({.caption = "Error",
                                           .text = RelativeFolderText(typed),
                                           .icon = platform::ui::MessageIcon::Error,
                                           .buttons = platform::ui::MessageButtons::Ok});
        folder_->setFocus();
        folder_->selectAll();
        // OnApply turns this into PSNRET_INVALID, with the rejected text selected for retyping.
        return false;
    }
    Exchange().FromControls();
    // Must come after FromControls, which has just copied the edit's text. Replacing it with the
    // system folder makes the next AfterLoad pick the system button again.
    if (Exchange().Value(SettingsInt::UseCustomTempFolder) != 1)
        Exchange().Text(SettingsText::CustomTempFolder) = SystemTempFolder().string();
    Exchange().Apply(Block());
    return true;
}

}  // namespace recovery::ui
