/*
 * Asks for a destination folder and a keep-folders flag and carries both between the widgets and
 * the application settings. The constructor builds the widgets, connects the buttons and ends with
 * loadSettings, and DoModal then runs the dialog. OnBrowse stores a picked folder at once, while
 * OnOK stores both values, has the computer object check the destination and posts the start
 * message. The dialog does no recovery work itself: the main window gets a message and the caller
 * gets the result code.
 */
#include "recovery/ui/dialogs/OnRecoveryDlg.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "recovery/engine/common/App.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/ui/dialogs/RecoveryDialogSupport.h"

namespace recovery::ui {
namespace {

constexpr int kBannerHeight = 56;

QPushButton* button(const QString& text, int id, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::number(id));
    // Without auto-default a focused button does not take over the default role, so Enter keeps
    // going to OK.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

COnRecoveryDlg::COnRecoveryDlg(CLocalComputer& computer, QWidget* owner) : QDialog(owner), computer_(computer)
{
    setObjectName("237");
    setWindowTitle("Recover");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 10);
    auto* banner = new QLabel(this);
    banner->setPixmap(RecoveryBanner(420, kBannerHeight));
    // The picture is drawn 420 pixels wide; scaling lets it fill the label when the dialog is
    // wider.
    banner->setScaledContents(true);
    banner->setFixedHeight(kBannerHeight);
    banner->setMinimumWidth(420);
    auto* title = new QLabel("Recover files", banner);
    title->setObjectName("1060");
    // The title is a child of the banner and belongs to no layout, so it is placed by hand. Its
    // full banner height keeps the text vertically centred.
    title->setGeometry(14, 0, 300, kBannerHeight);
    layout->addWidget(banner);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(12, 6, 12, 0);
    auto* prompt = new QLabel("The target folder where the recovered files will be saved:", this);
    prompt->setWordWrap(true);
    body->addWidget(prompt);
    auto* row = new QHBoxLayout;
    destination_ = new QLineEdit(this);
    destination_->setObjectName("1032");
    row->addWidget(destination_, 1);
    auto* browse = button("Browse...", 1034, this);
    row->addWidget(browse);
    body->addLayout(row);
    auto* warning = new QLabel("Warning: Never try to save recovered files to the same logical disk where they are "
                               "located, or you may obtain unpredictable results and lose all your data!",
                               this);
    warning->setWordWrap(true);
    body->addWidget(warning);
    keepFolders_ = new QCheckBox("Keep folder structure", this);
    keepFolders_->setObjectName("1113");
    body->addWidget(keepFolders_);
    layout->addLayout(body);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 6, 12, 0);
    buttons->addStretch(1);
    auto* ok = button("OK", 1, this);
    ok->setDefault(true);
    buttons->addWidget(ok);
    auto* cancel = button("Cancel", 2, this);
    buttons->addWidget(cancel);
    auto* help = button("Help", 9, this);
    buttons->addWidget(help);
    layout->addLayout(buttons);

    connect(browse, &QPushButton::clicked, this, &COnRecoveryDlg::OnBrowse);
    connect(ok, &QPushButton::clicked, this, &COnRecoveryDlg::OnOK);
    connect(cancel, &QPushButton::clicked, this, &COnRecoveryDlg::OnCancel);
    connect(help, &QPushButton::clicked, this, &COnRecoveryDlg::OnHelp);

    title_.SubclassWindow(title);
    title_.SetFontBold(true).SetFontPointSize(16).SetTransparent(true).SetTextColor(Qt::white);
    TranslateRecoveryDialog("OnRecoveryDlg", this);
    // Runs last because it writes into the edit field and the check box created above.
    loadSettings();
}

// The fields are filled by the constructor, not here, so a second call on the same object shows
// what the widgets last held.
int COnRecoveryDlg::DoModal(QWidget* owner)
{
    PlaceOverOwner(*this, owner);
    destination_->setFocus();
    return exec();
}

void COnRecoveryDlg::loadSettings()
{
    const auto& settings = computer_.App().Settings();
    keepFolders_->setChecked(settings.Get(SettingsInt::KeepFolderStructure) != 0);
    destination_->setText(QString::fromStdString(settings.GetText(SettingsText::DestinationFolder)));
}

// A cancelled choice leaves both the setting and the field as they were. A chosen folder is stored
// right away, so it stays in the settings even if this dialog is then cancelled.
void COnRecoveryDlg::OnBrowse()
{
    auto& settings = computer_.App().Settings();
    auto folder = computer_.App().Prompt()->BrowseForFolder({"", destination_->text().toStdString()});
    if (!folder) return;
    // The stored folder ends in a slash: "/home/out" becomes "/home/out/".
    if (!folder->ends_with('/')) *folder += '/';
    settings.SetText(SettingsText::DestinationFolder, *folder);
    destination_->setText(QString::fromStdString(settings.GetText(SettingsText::DestinationFolder)));
}

// The settings are written before the check, which is passed nullopt instead of the typed text.
// After a refusal the dialog stays open and the new settings remain stored.
void COnRecoveryDlg::OnOK()
{
    auto& settings = computer_.App().Settings();
    settings.SetText(SettingsText::DestinationFolder, destination_->text().toStdString());
    settings.Set(SettingsInt::KeepFolderStructure, keepFolders_->isChecked() ? 1 : 0);
    // The check tells the user itself why a folder is refused.
    if (!computer_.CheckDestinationFolder(std::nullopt, false)) return;
    computer_.App().PostToMainWindow({.id = kMsgStartRecovery, .wParam = 0, .lParam = 0});
    done(kOk);
}

// The reject() override leads here as well, so Escape and the window's close button give kCancel
// instead of Qt's own Rejected value.
void COnRecoveryDlg::OnCancel()
{
    done(kCancel);
}

void COnRecoveryDlg::OnHelp()
{
    ShowHelpContents();
}

}  // namespace recovery::ui
