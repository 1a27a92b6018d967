/*
 * Builds the modal preferences dialog, runs it once and moves values between its sheets and
 * GlobalSettings(). ShowPreferencesDialog drives the order: the constructor makes the sheets,
 * FormCreate translates and loads them, Open fills the controls, exec waits for the user, and
 * CopyBack writes the values after OK. The definition and alert sheets may store into the settings
 * while the dialog is still open, so PublishSettings also follows Cancel. A few function-level
 * statics carry the last accepted page and node and the language row from one showing to the next.
 */
#include "backup/ui/tools/SettingsForm.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QHBoxLayout>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <array>

#include "backup/model/Settings.h"
#include "backup/model/Utils.h"
#include "backup/model/language.h"
#include "backup/model/widgets/TranslateForms.h"
#include "backup/ui/dialogs/TrayIconService.h"
#include "backup/ui/taskprop/TaskPropPage.h"
#include "backup/ui/tools/AutoStartChoice.h"
#include "backup/ui/tools/PrefsExtDefinitions.h"
#include "backup/ui/tools/PrefsPages.h"
#include "backup/ui/tools/settings/SettingsFormTaskDefaults.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/widgets/ScreenFit.h"

namespace {

constexpr const char* kTabImages = ":/icons/prefs/ICON_PreferencesImageList_";
constexpr const char* kNavigatorImages = ":/icons/taskprops/ICON_TaskPropsImageList_";

// The built-in paths are the member initialisers, so assigning {} restores both; that is how
// ResetPrefsImagesPrefixes works.
struct TImagePrefixes {
    std::string tabs = kTabImages;
    std::string navigator = kNavigatorImages;
};

TImagePrefixes& imagePrefixes()
{
    static TImagePrefixes prefixes;
    return prefixes;
}

struct TPageInfo {
    const char* caption;
    // Number of the tab picture, which is not the page number: page 4 (External Compressors) uses
    // picture 5, while page 6 (Task Defaults) uses picture 4.
    int icon;
};

// In page order.
constexpr std::array<TPageInfo, kPrefsPageCount> kPages{{
    {"&Startup and Shutdown", 0},
    {"Global Performance", 1},
    {"&Log Display", 2},
    {"&Interface Language", 3},
    {"External Compressors", 5},
    {"External Encryptors", 6},
    {"Task Defaults", 4},
}};

// Reads the pictures numbered 0, 1 and so on and stops at the first missing one, so a position in
// the result is also the picture's number. With 0, 1 and 3 present, only two pictures come back.
std::vector<QPixmap> loadPictures(const std::string& prefix, int most)
{
    std::vector<QPixmap> pictures;
    for (int i = 0; i < most; ++i) {
        QPixmap picture(QString::fromStdString(prefix + std::to_string(i)));
        if (picture.isNull()) break;
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

}  // namespace

int& PrefsLastPage()
{
    static int page = 0;
    return page;
}

int& PrefsLastTaskNode()
{
    static int node = 0;
    return node;
}

int& PrefsOpenLanguageIndex()
{
    static int row = 0;
    return row;
}

void ResetPrefsState()
{
    PrefsLastPage() = 0;
    PrefsLastTaskNode() = 0;
    PrefsOpenLanguageIndex() = 0;
}

void SetPrefsImagesPrefixes(std::string tabs, std::string navigator)
{
    imagePrefixes() = {std::move(tabs), std::move(navigator)};
}

void ResetPrefsImagesPrefixes()
{
    imagePrefixes() = {};
}

TPrefsForm::TPrefsForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("PrefsForm");
    setWindowTitle("Vellumkeep Preferences");
    setModal(true);
    platform::help::SetHelpKeyword(this, "/files/preferences.html");
    auto* layout = new QVBoxLayout(this);

    pages_ = new QTabWidget(this);
    pages_->setObjectName("MainPageControl");
    // On a screen narrower than the row of tabs, the row scrolls.
    pages_->setUsesScrollButtons(true);
    // CheckState reads the first three sheets, so this callback may run only once startup_,
    // performance_ and logDisplay_ are set; a sheet must not call it from its own constructor.
    const auto checkState = [this] { CheckState(); };
    startup_ = new TPrefsStartupPage(pages_, checkState);
    performance_ = new TPrefsPerformancePage(pages_, checkState, [this] { PerformanceCpuLinkLabelClick(); });
    logDisplay_ = new TPrefsLogDisplayPage(pages_, checkState);
    language_ = new TPrefsLanguagePage(pages_);
    compressors_ = new TExtDefinitionsPage(CompressorPageTexts(), CompressorList(GlobalSettings().ExternalCompressors),
                                           pages_);
    encryptors_ = new TExtDefinitionsPage(EncryptorPageTexts(), EncryptorList(GlobalSettings().ExternalEncryptors),
                                          pages_);
    // Made with its navigator captions, its rules run once and the first run
    // kind's alerts loaded (the first creation steps of this page).
    taskDefaults_ = new TTaskDefaultsPage(pages_);
    taskDefaults_->onActivatePage = [this] { ShowTaskDefaultsSheet(); };
    // Same order as TPrefsPageIndex and kPages: the position here becomes the tab index that Open
    // and the currentChanged handler compare with the pp values.
    const std::array<QWidget*, kPrefsPageCount> sheets{startup_,     performance_, logDisplay_, language_,
                                                       compressors_, encryptors_,  taskDefaults_};
    // A sheet scrolls only where the screen has less room than it needs.
    for (std::size_t i = 0; i < sheets.size(); ++i)
        pages_->addTab(platform::ui::ScrollablePage(sheets[i]), QString::fromLatin1(kPages[i].caption));
    layout->addWidget(pages_, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setObjectName("BottomPanel");
    bottom->addStretch(1);
    okButton_ = new QPushButton("OK", this);
    okButton_->setObjectName("OkButton");
    okButton_->setDefault(true);
    cancelButton_ = new QPushButton("Cancel", this);
    cancelButton_->setObjectName("CancelButton");
    helpButton_ = new QPushButton("Help", this);
    helpButton_->setObjectName("HelpButton");
    // An auto-default button takes over Enter when it has the focus; with this off for Help and
    // Cancel, OK stays the default button.
    helpButton_->setAutoDefault(false);
    cancelButton_->setAutoDefault(false);
    for (QPushButton* button : {okButton_, cancelButton_, helpButton_}) bottom->addWidget(button);
    layout->addLayout(bottom);

    connect(okButton_, &QPushButton::clicked, this, [this] { OkButtonClick(); });
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(helpButton_, &QPushButton::clicked, this, [this] { HelpButtonClick(); });
    connect(pages_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == ppLogDisplay) logDisplay_->LogDisplayTabSheetShow();
    });
}

TPrefsForm::~TPrefsForm() = default;

QSize TPrefsForm::sizeHint() const
{
    // Height 0 leaves the normal height alone; only the width is raised, and only where the row of
    // tabs is the wider one.
    return QDialog::sizeHint().expandedTo(QSize(tabsWidth_, 0));
}

// Fails when the first tab picture or the first navigator picture cannot be read; the navigator
// pictures are merely probed here. If later tab pictures are missing, their tabs stay without an
// icon.
bool TPrefsForm::loadImageLists()
{
    const std::vector<QPixmap> tabs = loadPictures(imagePrefixes().tabs, kPrefsPageCount);
    const std::vector<QPixmap> navigator = loadPictures(imagePrefixes().navigator, 1);
    if (tabs.empty() || navigator.empty()) return false;
    for (int page = 0; page < kPrefsPageCount; ++page) {
        const auto icon = static_cast<std::size_t>(kPages[static_cast<std::size_t>(page)].icon);
        if (icon < tabs.size()) pages_->setTabIcon(page, QIcon(tabs[icon]));
    }
    // Qt's tab bar keeps one row: the dialog asks to be wide enough for all
    // tabs, and gets it where the screen has the room.
    tabsWidth_ = pages_->tabBar()->sizeHint().width() + 2 * layout()->contentsMargins().left() + 8;
    // Not the share of the screen a window is first given by default.
    resize(sizeHint());
    return true;
}

bool TPrefsForm::FormCreate()
{
    // Captions are translated before loadImageLists measures the row of tabs; the other way round
    // the width would fit the untranslated text.
    TranslateForms(this);
    compressors_->Load();
    encryptors_->Load();
    if (!loadImageLists()) {
        platform::ui::showMessage(GetLangString("Error", "strError"), "Application images were not loaded.",
                                  platform::ui::MessageIcon::Error);
        return false;
    }
    logDisplay_->LogDisplayUpdateSample();
    logDisplay_->FillSample();
    CheckState();
    return true;
}

void TPrefsForm::Open(int page, int preselect)
{
    const TGlobalSettings& s = GlobalSettings();
    startup_->Fill(s);
    performance_->Fill(s);
    logDisplay_->Fill(s);
    if (page == ppExtCompress)
        compressors_->Preselect(preselect);
    else if (page == ppExtCrypt)
        encryptors_->Preselect(preselect);
    language_->Fill(s);
    taskDefaults_->Fill();
    const int shown = page >= 0 && page < kPrefsPageCount ? page : PrefsLastPage();
    pages_->setCurrentIndex(shown);
    // Asks the tab widget, not the argument: with page -1 and a remembered page 6 the last node is
    // selected too.
    if (pages_->currentIndex() == ppTaskDefaults) taskDefaults_->SelectNode(PrefsLastTaskNode());
    CheckState();
}

void TPrefsForm::OkButtonClick()
{
    // The check comes first: on refusal the dialog stays open and nothing below is stored.
    // accept() only ends exec(); the other controls are copied later by CopyBack.
    if (!taskDefaults_->PasswordCheck()) return;
    taskDefaults_->StoreShownAlerts();
    compressors_->ComboBoxChange();
    encryptors_->ComboBoxChange();
    accept();
}

void TPrefsForm::HelpButtonClick()
{
    platform::help::PostHelpKey(this);
}

void TPrefsForm::CheckState()
{
    startup_->CheckState();
    performance_->CheckState();
    logDisplay_->CheckState();
}

void TPrefsForm::CopyBack(TrayIconService* tray, TMainWindowHotKeys* hotKeys)
{
    TGlobalSettings& s = GlobalSettings();
    // The start-up values must be in the settings first: the tray line below reads
    // StartupHideTrayIcon back from them. Both pointers may be null, and that step is then
    // skipped.
    startup_->CopyBack(s);
    if (tray) tray->SetVisible(!s.StartupHideTrayIcon);
    if (hotKeys) hotKeys->MainWindowHoyKeysActivate();
    performance_->CopyBack(s);
    logDisplay_->CopyBack(s);
    language_->CopyBack(s);
    taskDefaults_->CopyBack();
    PrefsLastPage() = pages_->currentIndex();
    // With no node selected (a negative number) the remembered one is kept.
    if (const int node = taskDefaults_->SelectedNode(); node >= 0) PrefsLastTaskNode() = node;
    // Last: where the settings file refuses it, the box that says so waits
    // with every other value already taken (and kept, should the session end then).
    ApplyAutoStartChoice(startup_->RunAtSystemStartup());
}

void TPrefsForm::ShowTaskDefaultsSheet()
{
    pages_->setCurrentIndex(ppTaskDefaults);
}

void TPrefsForm::PerformanceCpuLinkLabelClick()
{
    ShowTaskDefaultsSheet();
    taskDefaults_->SelectNode(tdPerformance);
}

QWidget* TPrefsForm::Control(std::string_view name) const
{
    if (name.empty()) return nullptr;
    const QString wanted = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    // Up-downs come second: a widget whose objectName matches wins over a spin box that carries
    // the name only in kUpDownNameProperty.
    if (auto* control = findChild<QWidget*>(wanted)) return control;
    for (QAbstractSpinBox* box : findChildren<QAbstractSpinBox*>())
        if (box->property(kUpDownNameProperty).toString() == wanted) return box;
    return nullptr;
}

bool ShowPreferencesDialog(int page, TrayIconService* tray, int preselect, TMainWindowHotKeys* hotKeys)
{
    TPrefsForm form(QApplication::activeWindow());
    // Missing pictures also give false, the same answer as Cancel, but before any control was
    // filled, and nothing is published.
    if (!form.FormCreate()) return false;
    form.Open(page, preselect);
    const bool accepted = form.exec() == QDialog::Accepted;
    if (accepted) form.CopyBack(tray, hotKeys);
    // Definitions and alert defaults may have changed before OK or Cancel.
    PublishSettings();
    return accepted;
}
