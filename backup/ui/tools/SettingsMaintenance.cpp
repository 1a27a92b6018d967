/*
 * Runs a dialog that exports the program's registry key to a .reg file, or imports such a file and
 * reloads the program from it. action_ (0 none, 1 backup, 2 restore) picks a row of
 * kMaintenancePages and step_ picks the column; the value found there is the index of the page to
 * show. The Next and Back handlers move step_, then call showStep and CheckState. CheckState sets
 * the buttons and, on step 3, does the export or import itself and moves the wizard on. Both jobs
 * run inside that call, on the thread of the dialog.
 */
#include "backup/ui/tools/SettingsMaintenance.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "backup/model/Settings.h"
#include "backup/model/SettingsKeys.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/model/Utils.h"
#include "backup/model/widgets/TranslateForms.h"
#include "backup/ui/tools/WizardControls.h"
#include "platform/help/widgets/HelpKeyword.h"
#include "platform/registry/RegExport.h"
#include "platform/registry/RegImport.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/widgets/QtWindowHandle.h"

namespace fs = std::filesystem;
namespace reg = platform::registry;

namespace {

// Pairs of caption and pattern parted by bars; both browse handlers pass this text to
// parseFilterList.
constexpr const char* kRegFilter = "Registration Files (*.reg)|*.reg|All files (*)|*";
// The header layout takes 6 pixels above and below, so 58 leaves 46 for the 44 pixel picture.
constexpr int kHeaderHeight = 58;

// The maintenance pages' texts are long sentences: they wrap.
QLabel* makeLabel(QWidget* parent, const char* name, const char* caption, bool bold = false)
{
    QLabel* label = makeWizardLabel(parent, name, caption, bold);
    label->setWordWrap(true);
    return label;
}

// Hands the new page's layout back through the reference, so the caller adds its widgets there. A
// page's index is its place in the order of these calls, and kMaintenancePages refers to pages by
// that index: a page inserted or moved in buildPages needs the table changed with it.
QWidget* makePage(QStackedWidget* pages, const char* name, QVBoxLayout*& layout)
{
    auto* page = new QWidget(pages);
    page->setObjectName(name);
    layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 12, 16, 8);
    pages->addWidget(page);
    return page;
}

// The three ticked boxes that only tell what the file holds.
void addContentBoxes(QWidget* page, QVBoxLayout* layout, const char* prefix)
{
    for (const char* caption : {"Settings", "Tasks", "Window Position"}) {
        auto* box = new QCheckBox(QString::fromUtf8(caption), page);
        // The prefix keeps the object names of the two options pages apart. "Window Position" with
        // the prefix "BackupOptions" loses its space and becomes
        // "BackupOptionsWindowPositionCheckBox".
        box->setObjectName(QString::fromUtf8(prefix) + QString::fromUtf8(caption).remove(' ') + "CheckBox");
        box->setChecked(true);
        box->setEnabled(false);
        layout->addWidget(box);
    }
}

// Paints the header's picture in code: a sheet with text lines and, over its lower right corner, a
// green disc with a tick. The order of drawing matters, as later shapes cover earlier ones.
QPixmap headerPicture()
{
    QPixmap picture(44, 44);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x30, 0x40, 0x58), 1.5));
    painter.setBrush(QColor(0xf4, 0xf1, 0xe4));
    painter.drawRoundedRect(QRectF(6, 3, 28, 36), 3, 3);
    painter.setPen(QPen(QColor(0x70, 0x80, 0x90), 2));
    for (int line = 0; line < 4; ++line) painter.drawLine(11, 11 + line * 7, 29 - (line % 2) * 6, 11 + line * 7);
    painter.setPen(QPen(QColor(0x20, 0x60, 0x30), 1.5));
    painter.setBrush(QColor(0x4c, 0xaf, 0x50));
    painter.drawEllipse(QRectF(24, 24, 18, 18));
    painter.setPen(QPen(Qt::white, 2.5));
    painter.drawLine(QPointF(28, 33), QPointF(32, 37));
    painter.drawLine(QPointF(32, 37), QPointF(38, 29));
    return picture;
}

// Made absolute against the current folder; a lexically tidied path.
fs::path absoluteName(const std::string& typed)
{
    std::error_code error;
    fs::path path = fs::absolute(fs::path(typed), error);
    // If the current folder cannot be had, the name goes on as typed and the later file calls
    // report the trouble.
    if (error) path = fs::path(typed);
    // Works on the text of the path alone, without asking the disk: "/home/a/../b.reg" becomes
    // "/home/b.reg", whatever links may lie on the way.
    return path.lexically_normal();
}

// Why the file cannot be written, as the system words it.
std::string writeFailureReason(const fs::path& file)
{
    std::error_code error;
    // Relies on an absolute name as made by absoluteName. A bare file name would have an empty
    // parent and be reported as a missing folder.
    const fs::path folder = file.parent_path();
    // From here the checks go from the outside in: folder missing, folder is not a folder, target
    // is itself a folder. The first that applies gives the reason, so a later message can take the
    // earlier conditions as met.
    if (!fs::exists(folder, error)) return std::strerror(ENOENT);
    if (!fs::is_directory(folder, error)) return std::strerror(ENOTDIR);
    if (fs::is_directory(file, error)) return std::strerror(EISDIR);
    // When the plain checks find nothing, a small file is really created in the folder, because
    // opening it makes the system name the obstacle, such as missing rights or a full disk.
    const fs::path probe = folder / ".fw-maintenance-probe";
    // Library calls set errno on failure but do not clear it on success, so an old value would
    // otherwise pass for the result of this open.
    errno = 0;
    std::ofstream out(probe);
    // Taken at once, before another call can overwrite it.
    const int code = errno;
    if (out) {
        out.close();
        // The probe must not stay behind in the user's folder. It is closed first, as Windows
        // refuses to delete a file that is still open this way.
        fs::remove(probe, error);
        // The folder accepts new files, so the cause lies elsewhere and there is no system error
        // to quote.
        return "the registry could not be read or the file could not be completed";
    }
    // A stream may fail without setting errno; the general input/output error then stands in,
    // since the text for code 0 would speak of success.
    return std::strerror(code ? code : EIO);
}

}  // namespace

// Builds the window from top to bottom: header, page stack, button row. The order at the end
// matters: signals are connected once buildPages and the button row have made their widgets,
// translation runs when the captions exist, and CheckState comes last because it uses the radio
// buttons as well as Back and Next. `data` is kept by reference and must outlive the dialog.
TMaintenanceForm::TMaintenanceForm(TMainData& data, std::function<void()> reloadWindow, QWidget* parent)
    : QDialog(parent), data_(data), reloadWindow_(std::move(reloadWindow))
{
    setObjectName("MaintenanceForm");
    setWindowTitle("Vellumkeep Settings Maintenance Wizard");
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::MSWindowsFixedSizeDialogHint);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QFrame(this);
    header->setObjectName("HeaderPanel");
    header->setFixedHeight(kHeaderHeight);
    // Without this a child widget does not paint its own background, and the white set in the
    // palette below would not show.
    header->setAutoFillBackground(true);
    QPalette headerPalette = header->palette();
    headerPalette.setColor(QPalette::Window, Qt::white);
    header->setPalette(headerPalette);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 6, 12, 6);
    HeaderLabel = makeLabel(header, "HeaderLabel", "Settings Maintenance", true);
    QFont headerFont = HeaderLabel->font();
    headerFont.setPointSizeF(headerFont.pointSizeF() * 1.3);
    HeaderLabel->setFont(headerFont);
    HeaderImage = new QLabel(header);
    HeaderImage->setObjectName("HeaderImage");
    HeaderImage->setPixmap(headerPicture());
    headerLayout->addWidget(HeaderLabel, 1);
    headerLayout->addWidget(HeaderImage);
    outer->addWidget(header);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    outer->addWidget(line);

    PageControl = new QStackedWidget(this);
    PageControl->setObjectName("PageControl");
    outer->addWidget(PageControl, 1);
    buildPages();

    auto* bottomLine = new QFrame(this);
    bottomLine->setFrameShape(QFrame::HLine);
    bottomLine->setFrameShadow(QFrame::Sunken);
    outer->addWidget(bottomLine);

    auto* bottom = new QWidget(this);
    bottom->setObjectName("BottomPanel");
    auto* buttons = new QHBoxLayout(bottom);
    buttons->setContentsMargins(12, 8, 12, 10);
    BackButton = makeWizardButton(bottom, "BackButton", "< &Back");
    NextButton = makeWizardButton(bottom, "NextButton", "&Next >");
    CloseButton = makeWizardButton(bottom, "CloseButton", "&Close");
    HelpButton = makeWizardButton(bottom, "HelpButton", "&Help");
    buttons->addStretch(1);
    buttons->addWidget(BackButton);
    buttons->addWidget(NextButton);
    buttons->addSpacing(10);
    buttons->addWidget(CloseButton);
    buttons->addWidget(HelpButton);
    outer->addWidget(bottom);

    connect(BackButton, &QPushButton::clicked, this, [this] { BackButtonClick(); });
    connect(NextButton, &QPushButton::clicked, this, [this] { NextButtonClick(); });
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(HelpButton, &QPushButton::clicked, this, [this] { HelpButtonClick(); });
    // QRadioButton::clicked fires for the user's clicks, not for setChecked. Code that ticks a
    // radio button itself must call CheckState afterwards, or action_ keeps its old value.
    connect(WelcomeBackupRadioButton, &QRadioButton::clicked, this, [this] { CheckState(); });
    connect(WelcomeRestoreRadioButton, &QRadioButton::clicked, this, [this] { CheckState(); });
    connect(BackupOptionsFilenameBrowseButton, &QPushButton::clicked, this,
            [this] { BackupOptionsFilenameBrowseButtonClick(); });
    connect(RestoreOptionsFilenameBrowseButton, &QPushButton::clicked, this,
            [this] { RestoreOptionsFilenameBrowseButtonClick(); });
    connect(BackupDoneExplorerButton, &QPushButton::clicked, this, [this] { BackupDoneExplorerButtonClick(); });

    resize(500, 380);
    TranslateForms(this);

    PageControl->setCurrentIndex(0);
    step_ = 1;
    action_ = 0;
    CheckState();
}

TMaintenanceForm::~TMaintenanceForm() = default;

// Creates the seven pages in index order: 0 welcome, 1 to 3 backup (options, action, done), 4 to 6
// restore (options, action, done). The local `layout` is pointed at the new page's layout by each
// makePage call, so the lines that follow a call fill that page.
void TMaintenanceForm::buildPages()
{
    QVBoxLayout* layout = nullptr;

    QWidget* page = makePage(PageControl, "WelcomeTabSheet", layout);
    layout->addWidget(makeLabel(page, "WelcomeTitleLabel", "Welcome to Settings Maintenance Wizard!", true));
    layout->addWidget(makeLabel(page, "WelcomeTextLabel",
                                "You will be guided several simple steps allowing you to backup or restore your "
                                "current settings and tasks."));
    layout->addSpacing(12);
    layout->addWidget(makeLabel(page, "WelcomeActionLabel", "Action:"));
    WelcomeBackupRadioButton = new QRadioButton("Backup: Save current settings to a file", page);
    WelcomeBackupRadioButton->setObjectName("WelcomeBackupRadioButton");
    WelcomeRestoreRadioButton = new QRadioButton("Restore: Load settings from a file", page);
    WelcomeRestoreRadioButton->setObjectName("WelcomeRestoreRadioButton");
    layout->addWidget(WelcomeBackupRadioButton);
    layout->addWidget(WelcomeRestoreRadioButton);
    layout->addStretch(1);

    // Builds the row of file box and browse button that both options pages share. The two widgets
    // go back through reference parameters, which lets one lambda fill different members.
    auto fileRow = [](QWidget* owner, QVBoxLayout* into, QLineEdit*& edit, const char* editName, QPushButton*& browse,
                      const char* browseName) {
        auto* row = new QHBoxLayout;
        edit = new QLineEdit(owner);
        edit->setObjectName(editName);
        browse = makeWizardButton(owner, browseName, "Browse...");
        row->addWidget(edit, 1);
        row->addWidget(browse);
        into->addLayout(row);
    };

    page = makePage(PageControl, "BackupOptionsTabSheet", layout);
    layout->addWidget(makeLabel(page, "BackupOptionsWhatLabel", "What to backup?", true));
    addContentBoxes(page, layout, "BackupOptions");
    layout->addSpacing(12);
    layout->addWidget(makeLabel(page, "BackupOptionsFilenameLabel", "Backup file name:"));
    fileRow(page, layout, BackupOptionsFilenameEdit, "BackupOptionsFilenameEdit", BackupOptionsFilenameBrowseButton,
            "BackupOptionsFilenameBrowseButton");
    // A name without a folder, which absoluteName later places in the current folder.
    BackupOptionsFilenameEdit->setText("Vellumkeep Settings Backup.reg");
    layout->addStretch(1);

    page = makePage(PageControl, "BackupActionTabSheet", layout);
    layout->addWidget(makeLabel(page, "BackupActionLabel", "Saving settings to backup...", true));
    layout->addStretch(1);

    page = makePage(PageControl, "BackupDoneTabSheet", layout);
    layout->addWidget(makeLabel(page, "BackupDoneLabel", "Backup succesfully finished!", true));
    layout->addSpacing(12);
    layout->addWidget(makeLabel(page, "BackupDoneExplorerLabel",
                                "Click the button to open the folder where the backup file is located in the file manager."));
    BackupDoneExplorerButton = makeWizardButton(page, "BackupDoneExplorerButton", "Open Folder");
    layout->addWidget(BackupDoneExplorerButton, 0, Qt::AlignLeft);
    layout->addStretch(1);

    page = makePage(PageControl, "RestoreOptionsTabSheet", layout);
    layout->addWidget(makeLabel(page, "RestoreOptionsWhatLabel", "What to restore?", true));
    addContentBoxes(page, layout, "RestoreOptions");
    layout->addSpacing(12);
    layout->addWidget(makeLabel(page, "RestoreOptionsFilenameLabel", "Restore from file:"));
    fileRow(page, layout, RestoreOptionsFilenameEdit, "RestoreOptionsFilenameEdit", RestoreOptionsFilenameBrowseButton,
            "RestoreOptionsFilenameBrowseButton");
    layout->addStretch(1);

    page = makePage(PageControl, "RestoreActionTabSheet", layout);
    layout->addWidget(makeLabel(page, "RestoreActionLabel", "Restoring settings from backup...", true));
    layout->addStretch(1);

    page = makePage(PageControl, "RestoreDoneTabSheet", layout);
    RestoreDoneLabel = makeLabel(page, "RestoreDoneLabel", "Restore succesfully finished!", true);
    RestoreFailedLabel = makeLabel(page, "RestoreFailedLabel", "Restore failed!", true);
    // Both outcome labels sit on the same page; CheckState shows one and hides the other when a
    // restore has run.
    RestoreFailedLabel->setVisible(false);
    layout->addWidget(RestoreDoneLabel);
    layout->addWidget(RestoreFailedLabel);
    layout->addStretch(1);
}

// Looks up the page for a step under the current action_, or gives -1 if there is none. Steps
// count from 1 and columns from 0: with action_ 2, step 2 reads row 2, column 1 and gives page 4,
// while step 5 gives -1. The range is tested before indexing because callers ask for step_ + 1,
// which may lie beyond the row.
int TMaintenanceForm::pageAt(int step) const
{
    if (action_ < 0 || action_ >= static_cast<int>(kMaintenancePages.size()) || step < 1 ||
        step > static_cast<int>(kMaintenancePages[0].size()))
        return -1;
    return kMaintenancePages[static_cast<std::size_t>(action_)][static_cast<std::size_t>(step - 1)];
}

void TMaintenanceForm::showStep()
{
    const int page = pageAt(step_);
    // With no page for the step, the one on screen stays.
    if (page >= 0) PageControl->setCurrentIndex(page);
}

// Brings action_, the buttons and the outcome labels in line with the wizard's state, and performs
// the work of step 3. Step 3 is thus passed through: a backup ends on step 4, or back on step 2 if
// nothing was written, and a restore ends on step 4 either way. The nested call then refreshes the
// buttons for the new step; it goes no deeper, because step_ is no longer 3.
void TMaintenanceForm::CheckState()
{
    // The jobs below may show a message box, and events handled meanwhile can lead back here. With
    // step_ still at 3, the job would start a second time without this test.
    if (working_) return;
    action_ = WelcomeBackupRadioButton->isChecked() ? 1 : WelcomeRestoreRadioButton->isChecked() ? 2 : 0;
    BackButton->setEnabled(step_ >= 2);
    // With no action chosen, row 0 holds nothing but -1 and Next is disabled. On step 4 it is
    // disabled too, since column 4 is -1 in both other rows.
    NextButton->setEnabled(pageAt(step_ + 1) != -1);

    if (step_ == 3 && action_ == 1) {
        working_ = true;
        const bool written = runBackup();
        working_ = false;
        // Back to the options page on failure, so the user can correct the file name and try
        // again.
        step_ = written ? 4 : 2;
        showStep();
        CheckState();
    } else if (step_ == 3 && action_ == 2) {
        working_ = true;
        runRestore();
        working_ = false;
        step_ = 4;
        showStep();
        CheckState();
    } else if (step_ == 4 && action_ == 2) {
        // A restore reaches its last page even when it failed, so the labels have to tell the
        // outcome.
        RestoreDoneLabel->setVisible(!restoreFailed_);
        RestoreFailedLabel->setVisible(restoreFailed_);
    }
}

// Exports the registry key to the named file and tells CheckState whether that worked. Failure
// comes in two forms, an exception with its own text or a plain false, for which
// writeFailureReason looks for a cause. The user has seen a message in both cases before false is
// returned.
bool TMaintenanceForm::runBackup()
{
    const fs::path file = absoluteName(BackupOptionsFilenameEdit->text().toStdString());
    bool written = false;
    try {
        auto db = reg::Database::openDefault();
        written = reg::ExportRegistryToRegFile(*db, kRegistryRoot.view(), file, reg::Hive::CurrentUser);
    } catch (const std::exception& error) {
        platform::ui::showMessage("Error", "Cannot save settings to \"" + file.string() + "\": " + error.what(),
                                  platform::ui::MessageIcon::Error, platform::ui::MessageButtons::Ok,
                                  platform::ui::windowHandle(this));
        return false;
    }
    if (!written) {
        platform::ui::showMessage("Error",
                                  "Cannot save settings to \"" + file.string() + "\": " + writeFailureReason(file),
                                  platform::ui::MessageIcon::Error, platform::ui::MessageButtons::Ok,
                                  platform::ui::windowHandle(this));
        return false;
    }
    // Set after success alone, and from the absolute path, so the Open Folder button does not
    // depend on the current folder at the time of the click.
    backupFolder_ = file.parent_path().string();
    return true;
}

// Imports the file, then reloads the program's state from the registry. Errors from either stage
// are gathered in `failure`, and one message at the end reports them; restoreFailed_ carries the
// outcome to CheckState.
void TMaintenanceForm::runRestore()
{
    // The user can go back and restore again in the same dialog, so an earlier failure must not
    // linger.
    restoreFailed_ = false;
    const fs::path file = absoluteName(RestoreOptionsFilenameEdit->text().toStdString());
    std::string failure;
    try {
        auto db = reg::Database::openDefault();
        // The hive name already ends in a backslash, so a leading one on the root is removed to
        // avoid doubling it.
        const auto programKey = reg::parseKeyName("HKEY_CURRENT_USER\\" + reg::StripLeadingBackslash(kRegistryRoot.view()));
        reg::RegFileOptions options;
        if (programKey) {
            // The same key serves as allowed root and as the key to be replaced.
            options.allowedRoots.push_back(*programKey);
            options.replaceKey = *programKey;
        }
        const reg::RegFileResult result = reg::importRegFile(*db, file, options);
        if (!result) failure = result.describe();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // Reloading makes sense only after a successful import. Settings and tasks are loaded before
    // the callback, which works from them. An exception here also counts as a failed restore,
    // although the import has by then changed the registry.
    if (failure.empty()) {
        try {
            LoadSettings();
            data_.LoadTasks();
            if (reloadWindow_) reloadWindow_();
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    if (!failure.empty()) {
        restoreFailed_ = true;
        platform::ui::showMessage("Error", "Cannot restore settings from \"" + file.string() + "\": " + failure,
                                  platform::ui::MessageIcon::Error, platform::ui::MessageButtons::Ok,
                                  platform::ui::windowHandle(this));
    }
}

// Checks the input of the options page, then advances. The checks must come before step_ changes,
// because CheckState starts the job as soon as it finds step 3.
void TMaintenanceForm::NextButtonClick()
{
    if (action_ == 0) return;
    if (action_ == 1 && step_ == 2) {
        const std::string typed = BackupOptionsFilenameEdit->text().toStdString();
        // Trimmed for this test alone: a name of nothing but spaces is refused, while other names
        // keep their spaces.
        if (BackupOptionsFilenameEdit->text().trimmed().isEmpty()) {
            platform::ui::showMessage("Error", "Please enter valid file name!", platform::ui::MessageIcon::Error,
                                      platform::ui::MessageButtons::Ok, platform::ui::windowHandle(this));
            return;
        }
        std::error_code error;
        // If the check itself fails, exists gives false and no question is asked; the export then
        // reports the problem. An answer other than Yes leaves the wizard on this page.
        if (fs::exists(absoluteName(typed), error) &&
            platform::ui::showMessage("Confirmation", "File \"" + typed + "\" already exists. Do you want to overwrite it?",
                                      platform::ui::MessageIcon::Question, platform::ui::MessageButtons::YesNo,
                                      platform::ui::windowHandle(this)) != platform::ui::MessageAnswer::Yes)
            return;
    }
    if (action_ == 2 && step_ == 2) {
        const std::string typed = RestoreOptionsFilenameEdit->text().toStdString();
        std::error_code error;
        // A folder is refused as well as a missing file, since neither is a regular file.
        if (typed.empty() || !fs::is_regular_file(absoluteName(typed), error)) {
            platform::ui::showMessage("Error", "File \"" + typed + "\" not found!", platform::ui::MessageIcon::Error,
                                      platform::ui::MessageButtons::Ok, platform::ui::windowHandle(this));
            return;
        }
    }
    if (pageAt(step_ + 1) != -1) ++step_;
    showStep();
    CheckState();
}

// Goes back one step, except from the last page, where it returns to the welcome page. From step
// 4, pageAt(5) is -1 and step_ becomes 1; one step back would be step 3, and CheckState would run
// the job again. From step 2, pageAt(3) exists and step_ becomes 1 by counting down.
void TMaintenanceForm::BackButtonClick()
{
    if (action_ == 0) return;
    if (pageAt(step_ + 1) == -1)
        step_ = 1;
    else if (step_ > 1)
        --step_;
    showStep();
    CheckState();
}

void TMaintenanceForm::HelpButtonClick()
{
    platform::help::PostHelpKey(this);
}

void TMaintenanceForm::BackupOptionsFilenameBrowseButtonClick()
{
    platform::ui::ChooserRequest request;
    request.kind = platform::ui::ChooserKind::Save;
    request.filters = platform::ui::parseFilterList(kRegFilter);
    request.defaultSuffix = "reg";
    // Asks the chooser to confirm replacing a file. NextButtonClick makes its own check, which
    // also covers names typed by hand.
    request.confirmOverwrite = true;
    request.existingFolderOnly = true;
    request.startPath = BackupOptionsFilenameEdit->text().toStdString();
    request.owner = platform::ui::windowHandle(this);
    const std::vector<std::string> chosen = platform::ui::currentFileChooser()->choose(request);
    // An empty result leaves the box as it was.
    if (!chosen.empty()) BackupOptionsFilenameEdit->setText(QString::fromStdString(chosen.front()));
}

void TMaintenanceForm::RestoreOptionsFilenameBrowseButtonClick()
{
    platform::ui::ChooserRequest request;
    request.kind = platform::ui::ChooserKind::Open;
    request.filters = platform::ui::parseFilterList(kRegFilter);
    request.defaultSuffix = "reg";
    request.startPath = RestoreOptionsFilenameEdit->text().toStdString();
    request.owner = platform::ui::windowHandle(this);
    const std::vector<std::string> chosen = platform::ui::currentFileChooser()->choose(request);
    if (!chosen.empty()) RestoreOptionsFilenameEdit->setText(QString::fromStdString(chosen.front()));
}

void TMaintenanceForm::BackupDoneExplorerButtonClick()
{
    // The desktop's file manager opens the folder; nothing is started by name.
    ShellOpenDocument(backupFolder_);
}

void ShowMaintenanceWizard(TMainData& data, std::function<void()> reloadWindow, QWidget* parent)
{
    // The form lives on the stack and exec returns when it closes, so `data` and whatever the
    // callback refers to must last for this call. The dialog's result code is not passed on.
    TMaintenanceForm form(data, std::move(reloadWindow), parent);
    form.exec();
}
