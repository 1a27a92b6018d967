/*
 * Walks the user through four pages: collecting files, settings, the decryption run and its
 * outcome. The handlers change widgets or the current step and then let CheckState gather the
 * inputs, ask DecryptWizardCheckState for the rules and apply the answer to the buttons. The file
 * list and the set of listed paths describe the same files and must change together. Next starts
 * the run on entering the third page; its result stays in lastRun_ until the files page clears it
 * or another run replaces it. FormCreate must be called after construction and before the dialog
 * is shown.
 */
#include "backup/ui/tools/DecryptWizard.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextOption>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringList>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "backup/model/MainWindowServices.h"
#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/Utils.h"
#include "backup/model/language.h"
#include "backup/model/widgets/TranslateForms.h"
#include "backup/model/widgets/WindowUtils.h"
#include "backup/ui/dialogs/TaskSelect.h"
#include "backup/ui/tools/WizardControls.h"
#include "platform/files/MountTable.h"
#include "platform/help/widgets/HelpKeyword.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/widgets/QtWindowHandle.h"
#include "platform/core/QtText.h"

namespace fs = std::filesystem;

namespace {

// The numbering starts at 1 to match the step in TDecryptWizardInput. showStep subtracts 1 to get
// the page index, so the constructor has to add the pages in this order.
enum TStep { stFiles = 1, stSettings, stDecrypt, stFinish };

// Appends a page to the stack and points the caller's layout variable at the new page's layout.
// The constructor reuses one variable for all four pages, so whatever it adds after a call lands
// on the page made last.
QWidget* makePage(QStackedWidget* pages, const char* name, const char* topName, const char* topCaption,
                  QVBoxLayout*& layout)
{
    auto* page = new QWidget(pages);
    page->setObjectName(name);
    layout = new QVBoxLayout(page);
    layout->setContentsMargins(12, 12, 12, 8);
    layout->addWidget(makeWizardLabel(page, topName, topCaption, true));
    layout->addSpacing(6);
    pages->addWidget(page);
    return page;
}

// A locked file turning into an open document, on a green gradient.
QPixmap decryptWizardPicture()
{
    QPixmap picture = makeWizardBackdrop(QColor(0x1b, 0x5e, 0x20), QColor(0x81, 0xc7, 0x84));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);

    const auto page = [&](int x, int y, QColor color) {
        painter.setPen(QPen(QColor(0x20, 0x30, 0x20), 1.5));
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(x, y, 64, 80), 4, 4);
        painter.setPen(QPen(QColor(0x50, 0x60, 0x50), 2));
        for (int line = 0; line < 5; ++line) painter.drawLine(x + 10, y + 16 + line * 11, x + 54 - (line % 2) * 12, y + 16 + line * 11);
    };
    page(20, 24, QColor(0xe0, 0xe0, 0xe0));
    // The padlock over the first page.
    painter.setPen(QPen(QColor(0x40, 0x30, 0x00), 3));
    painter.setBrush(Qt::NoBrush);
    // drawArc counts in sixteenths of a degree, so 180 * 16 is a half circle, here the upper half.
    // Its ends lie at y = 84, exactly where the body drawn next begins.
    painter.drawArc(QRectF(62, 70, 26, 28), 0, 180 * 16);
    painter.setPen(QPen(QColor(0x40, 0x30, 0x00), 1.5));
    painter.setBrush(QColor(0xff, 0xc1, 0x07));
    painter.drawRoundedRect(QRectF(56, 84, 38, 30), 4, 4);
    // The arrow down to the open page.
    painter.setBrush(QColor(0xff, 0xff, 0xff));
    painter.setPen(QPen(QColor(0x10, 0x40, 0x10), 1.5));
    // The shaft is 16 pixels wide and the head 40, with the tip at y = 168, just above the second
    // sheet at 174. drawPolygon closes the outline from the last point to the first.
    const QPointF arrow[] = {{66, 128}, {82, 128}, {82, 148}, {94, 148}, {74, 168}, {54, 148}, {66, 148}};
    painter.drawPolygon(arrow, 7);
    page(44, 174, QColor(0xff, 0xff, 0xff));
    return picture;
}

}  // namespace

// One folder shared by the file and folder choosers of all wizards in this process. It is returned
// by reference so that the handlers can assign to it, and it starts out empty.
std::string& DecryptLastFolder()
{
    static std::string folder;
    return folder;
}

// Builds all pages and connects the signals at the end, when the widgets that CheckState touches
// exist. The task list is kept as a plain pointer, so it must outlive the form; it may be null,
// and then taking settings from a task does nothing.
TDecryptWizardForm::TDecryptWizardForm(const TTasksList* tasks, QWidget* parent) : QDialog(parent), tasks_(tasks)
{
    setObjectName("DecryptWizardForm");
    setWindowTitle("Decrypt Wizard");
    const auto [outer, middle] = makeWizardFrame(*this);

    auto* leftPanel = new QWidget(this);
    leftPanel->setObjectName("LeftPanel");
    leftPanel->setFixedWidth(kWizardLeftPanelWidth);
    auto* left = new QVBoxLayout(leftPanel);
    left->setContentsMargins(8, 8, 8, 8);
    auto* image = new QLabel(leftPanel);
    image->setObjectName("LeftImage");
    image->setPixmap(decryptWizardPicture());
    image->setFrameShape(QFrame::Panel);
    image->setFrameShadow(QFrame::Sunken);
    left->addWidget(image);
    QLabel* leftLabel = makeWizardLabel(leftPanel, "LeftLabel", "Decrypt Wizard", true);
    leftLabel->setAlignment(Qt::AlignCenter);
    left->addWidget(leftLabel);
    left->addStretch(1);
    middle->addWidget(leftPanel);

    pages_ = new QStackedWidget(this);
    pages_->setObjectName("PageControl");
    middle->addWidget(pages_, 1);

    // Step 1: the files.
    QVBoxLayout* layout = nullptr;
    QWidget* filesPage = makePage(pages_, "FilesTabSheet", "FilesTopLabel", "Specify files for decrypting", layout);
    files_ = new QTreeWidget(filesPage);
    files_->setObjectName("FilesListView");
    files_->setColumnCount(2);
    files_->setHeaderLabels({"Filename", "Path"});
    files_->setColumnWidth(0, 150);
    files_->setColumnWidth(1, 285);
    files_->setRootIsDecorated(false);
    files_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    files_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Header clicks do nothing, so rows stay in the order they were added, which is also the order
    // DecryptFiles hands them to the job.
    files_->header()->setSectionsClickable(false);
    files_->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(files_, 1);
    auto* fileButtons = new QHBoxLayout;
    addFileButton_ = makeWizardButton(filesPage, "FilesAddFileButton", "Add File...");
    addFolderButton_ = makeWizardButton(filesPage, "FilesAddFolderButton", "Add Folder...");
    removeButton_ = makeWizardButton(filesPage, "FilesRemoveButton", "Remove");
    fileButtons->addWidget(addFileButton_);
    fileButtons->addWidget(addFolderButton_);
    fileButtons->addWidget(removeButton_);
    fileButtons->addStretch(1);
    layout->addLayout(fileButtons);
    found_ = makeWizardLabel(filesPage, "FilesFoundLabel", "");
    layout->addWidget(found_);
    layout->addWidget(makeWizardLabel(filesPage, "FilesNextLabel", "Click Next to continue..."));

    filesMenu_ = new QMenu(this);
    filesMenu_->setObjectName("FilesPopupMenu");
    QAction* addFileAction = filesMenu_->addAction("Add File...");
    addFileAction->setObjectName("FilesMiAddFile");
    QAction* addFolderAction = filesMenu_->addAction("Add Folder...");
    addFolderAction->setObjectName("FilesMiAddFolder");
    // Remove and Select All are kept as members because CheckState enables and disables them; the
    // two add actions stay available and need no pointer.
    removeAction_ = filesMenu_->addAction("Remove");
    removeAction_->setObjectName("FilesMiRemove");
    selectAllAction_ = filesMenu_->addAction("Select All");
    selectAllAction_->setObjectName("FilesMiSelectAll");

    // Step 2: the settings.
    QWidget* settingsPage = makePage(pages_, "SettingsTabSheet", "SettingsTopLabel", "Settings", layout);
    layout->addWidget(makeWizardLabel(settingsPage, "SettingsDestinationLabel", "Target Folder:"));
    auto* destinationRow = new QHBoxLayout;
    destination_ = new QLineEdit(settingsPage);
    destination_->setObjectName("SettingsDestinationEdit");
    QPushButton* browse = makeWizardButton(settingsPage, "SettingsDestinationBrowseButton", "Browse...");
    destinationRow->addWidget(destination_, 1);
    destinationRow->addWidget(browse);
    layout->addLayout(destinationRow);
    keepStructure_ = new QCheckBox("Keep folder structure", settingsPage);
    keepStructure_->setObjectName("SettingsDestinationCheckBox");
    layout->addWidget(keepStructure_);
    auto* parameters = new QGroupBox("Decryption parameters", settingsPage);
    parameters->setObjectName("SettingsDecryptGroupBox");
    auto* grid = new QGridLayout(parameters);
    password_ = new QLineEdit(parameters);
    password_->setObjectName("SettingsDecryptPasswordEdit");
    MaskPasswordBox(password_);
    decryptor_ = new QComboBox(parameters);
    decryptor_->setObjectName("SettingsDecryptOrComboBox");
    grid->addWidget(makeWizardLabel(parameters, "SettingsDecryptPasswordLabel", "Password:"), 0, 0);
    grid->addWidget(password_, 0, 1);
    grid->addWidget(makeWizardLabel(parameters, "SettingsDecryptOrLabel", "Decryptor:"), 1, 0);
    grid->addWidget(decryptor_, 1, 1);
    QPushButton* getSettings = makeWizardButton(parameters, "SettingsDecryptGetSettingsButton",
                                                "Get these settings from respective Task...");
    QPushButton* settings = makeWizardButton(parameters, "SettingsDecryptSettingsButton", "Settings...");
    auto* settingsRow = new QHBoxLayout;
    settingsRow->addWidget(getSettings);
    settingsRow->addStretch(1);
    settingsRow->addWidget(settings);
    grid->addLayout(settingsRow, 2, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addWidget(parameters);
    layout->addStretch(1);
    layout->addWidget(makeWizardLabel(settingsPage, "SettingsNextLabel", "Click Next to continue..."));

    // Step 3: the run.
    QWidget* decryptPage = makePage(pages_, "DecryptTabSheet", "DecryptTopLabel", "Decrypting...", layout);
    QLabel* wait = makeWizardLabel(decryptPage, "DecryptWaitLabel",
                                   "Please wait for decryption to complete. When done, click Next to view report...");
    wait->setWordWrap(true);
    layout->addWidget(wait);
    report_ = new QPlainTextEdit(decryptPage);
    report_->setObjectName("DecryptRichEdit");
    report_->setReadOnly(true);
    // Lines wrap within the width, paths anywhere: a file's name and why it failed are read without
    // scrolling sideways.
    report_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    report_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->addWidget(report_, 1);
    progress_ = new QProgressBar(decryptPage);
    progress_->setObjectName("DecryptProgressBar");
    layout->addWidget(progress_);

    // Step 4: the end.
    QWidget* finishPage = makePage(pages_, "FinishTabSheet", "FinishTopLabel", "Decryption finished", layout);
    auto* counts = new QGridLayout;
    counts->addWidget(makeWizardLabel(finishPage, "FinishDecryptedCaptionLabel", "Files decrypted:"), 0, 0);
    decryptedLabel_ = makeWizardLabel(finishPage, "FinishDecryptedLabel", "0", true);
    counts->addWidget(decryptedLabel_, 0, 1);
    counts->addWidget(makeWizardLabel(finishPage, "FinishNotDecryptedCaptionLabel", "Files not decrypted:"), 1, 0);
    notDecryptedLabel_ = makeWizardLabel(finishPage, "FinishNotDecryptedLabel", "0", true);
    counts->addWidget(notDecryptedLabel_, 1, 1);
    counts->setColumnStretch(2, 1);
    layout->addLayout(counts);
    firstFailureLabel_ = makeWizardLabel(finishPage, "FinishFirstFailureLabel", "");
    firstFailureLabel_->setWordWrap(true);
    firstFailureLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Stays hidden until showOutcome has a failure to report.
    firstFailureLabel_->hide();
    layout->addWidget(firstFailureLabel_);
    layout->addSpacing(16);
    layout->addWidget(makeWizardLabel(finishPage, "FinishOpenLabel",
                                      "Open target folder with decrypted files in the file manager."));
    QPushButton* open = makeWizardButton(finishPage, "FinishOpenButton", "Open Target Folder");
    layout->addWidget(open, 0, Qt::AlignLeft);
    layout->addSpacing(16);
    layout->addWidget(makeWizardLabel(finishPage, "FinishRestartLabel", "Run Wizard again to decrypt more files."));
    QPushButton* restart = makeWizardButton(finishPage, "FinishRestartButton", "Restart Wizard");
    layout->addWidget(restart, 0, Qt::AlignLeft);
    layout->addStretch(1);

    const WizardButtons bottom = makeWizardButtons(this);
    helpButton_ = bottom.help;
    backButton_ = bottom.back;
    nextButton_ = bottom.next;
    finishButton_ = bottom.finish;
    closeButton_ = bottom.close;
    outer->addWidget(bottom.panel);
    // Finish and Next take turns: CheckState shows Finish on the last step and Next on the others.
    finishButton_->hide();
    nextButton_->setDefault(true);

    connect(files_, &QTreeWidget::itemSelectionChanged, this, [this] { CheckState(); });
    // A scroll area reports the click in coordinates of its viewport, so the viewport does the
    // mapping; mapping through the tree itself would shift the menu by the header's height.
    connect(files_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { filesMenu_->popup(files_->viewport()->mapToGlobal(at)); });
    connect(addFileButton_, &QPushButton::clicked, this, [this] { FilesAddFileButtonClick(); });
    connect(addFileAction, &QAction::triggered, this, [this] { FilesAddFileButtonClick(); });
    connect(addFolderButton_, &QPushButton::clicked, this, [this] { FilesAddFolderButtonClick(); });
    connect(addFolderAction, &QAction::triggered, this, [this] { FilesAddFolderButtonClick(); });
    connect(removeButton_, &QPushButton::clicked, this, [this] { FilesRemoveButtonClick(); });
    connect(removeAction_, &QAction::triggered, this, [this] { FilesRemoveButtonClick(); });
    connect(selectAllAction_, &QAction::triggered, this, [this] { FilesMiSelectAllClick(); });
    // The next three connections re-evaluate Next while the user fills in the settings, since it
    // needs a target folder, a password and a decryptor.
    connect(destination_, &QLineEdit::textChanged, this, [this] { CheckState(); });
    connect(password_, &QLineEdit::textChanged, this, [this] { CheckState(); });
    connect(decryptor_, &QComboBox::currentIndexChanged, this, [this] { CheckState(); });
    connect(browse, &QPushButton::clicked, this, [this] { SettingsDestinationBrowseButtonClick(); });
    connect(getSettings, &QPushButton::clicked, this, [this] { SettingsDecryptGetSettingsButtonClick(); });
    connect(settings, &QPushButton::clicked, this, [this] { SettingsDecryptSettingsButtonClick(); });
    connect(open, &QPushButton::clicked, this, [this] { FinishOpenButtonClick(); });
    connect(restart, &QPushButton::clicked, this, [this] { FinishRestartButtonClick(); });
    connect(nextButton_, &QPushButton::clicked, this, [this] { BottomNextButtonClick(); });
    connect(backButton_, &QPushButton::clicked, this, [this] { BottomBackButtonClick(); });
    connect(helpButton_, &QPushButton::clicked, this, [this] { BottomHelpButtonClick(); });
    connect(finishButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::reject);
}

TDecryptWizardForm::~TDecryptWizardForm() = default;

// Sets the mount table that GetTargetFolder and DecryptFiles use in place of the system's current
// one. A null pointer makes them read the current table again.
void TDecryptWizardForm::SetMountTable(std::shared_ptr<const platform::files::MountTable> mounts)
{
    mounts_ = std::move(mounts);
}

void TDecryptWizardForm::FormCreate()
{
    TranslateForms(this);
    const TExternalEncryptorsSettings& encryptors = GlobalSettings().ExternalEncryptors;
    decryptor_->clear();
    for (std::size_t i = 0; i < encryptors.Count(); ++i) decryptor_->addItem(platform::toQString(encryptors[i].GetName()));
    // A combo box selects its first item by itself when it is filled. Clearing the selection keeps
    // Next disabled until a decryptor is picked, and lets extensions() accept the files of all
    // definitions until then.
    decryptor_->setCurrentIndex(-1);
    step_ = stFiles;
    showStep();
    CheckState();
}

void TDecryptWizardForm::showStep()
{
    pages_->setCurrentIndex(step_ - 1);
}

// The single place that turns the form's contents into button states. It can run at any time and
// repeatedly, because it derives the states afresh from the widgets and step_; handlers call it
// after changing the step or the list.
void TDecryptWizardForm::CheckState()
{
    TDecryptWizardInput input;
    input.step = step_;
    input.rows = files_->topLevelItemCount();
    input.selectedRows = static_cast<int>(files_->selectedItems().size());
    input.password = password_->text().toStdString();
    input.decryptorSelected = decryptor_->currentIndex() >= 0;
    input.targetFolder = destination_->text().toStdString();
    const TDecryptWizardState state = DecryptWizardCheckState(input);
    backButton_->setEnabled(state.backEnabled);
    nextButton_->setVisible(state.nextVisible);
    finishButton_->setVisible(state.finishVisible);
    nextButton_->setEnabled(state.nextEnabled);
    // On the other steps these flags are just defaults, so the controls of the files page are left
    // as they were.
    if (step_ == stFiles) {
        removeButton_->setEnabled(state.removeEnabled);
        removeAction_->setEnabled(state.removeEnabled);
        selectAllAction_->setEnabled(state.selectAllEnabled);
    }
    // Being on the files page drops the last result. Going back from the outcome to the settings
    // keeps it, as no step but the first sets resetCount.
    if (state.resetCount) lastRun_ = {};
    if (state.showCount) showOutcome();
    (state.finishVisible ? finishButton_ : nextButton_)->setDefault(true);
}

// Fills the last page from lastRun_. The failure text takes the file first and the reason second,
// and the label disappears when nothing failed.
void TDecryptWizardForm::showOutcome()
{
    decryptedLabel_->setText(QString::number(lastRun_.decrypted));
    notDecryptedLabel_->setText(QString::number(lastRun_.notDecrypted));
    const bool failed = lastRun_.notDecrypted > 0;
    firstFailureLabel_->setText(failed ? platform::toQString(FormatLangText("First failure: \"%s\": %s", "strDecryptFirstFailure",
                                                           {lastRun_.firstFailedFile, lastRun_.firstReason}))
                                       : QString());
    firstFailureLabel_->setVisible(failed);
    // A target folder that no file reached (a refused password) was never made.
    std::error_code error;
    // With an error code, a missing or unreachable folder yields false instead of an exception.
    const bool made = fs::is_directory(destination_->text().toStdString(), error);
    // The label and the button are not members, so they are found by their object names; renaming
    // them in the constructor would quietly end this hiding.
    for (const char* name : {"FinishOpenLabel", "FinishOpenButton"})
        if (QWidget* widget = findChild<QWidget*>(name)) widget->setVisible(made);
}

std::vector<std::string> TDecryptWizardForm::extensions() const
{
    const std::string chosen = decryptor_->currentText().toStdString();
    // The null pointer tells DecryptExtensions that nothing is chosen. The text alone could not
    // say so as clearly, since it is read in either case.
    return DecryptExtensions(GlobalSettings().ExternalEncryptors, decryptor_->currentIndex() >= 0 ? &chosen : nullptr);
}

void TDecryptWizardForm::showFound(int added)
{
    found_->setText(platform::toQString(FoundFilesText(added, extensions())));
}

// Adds one file as a row and returns whether it did; a file with another extension or one already
// listed gives false. Callers sum the results, so their counts cover new rows and not the files
// offered.
bool TDecryptWizardForm::AddCryptFile(const std::string& fileName)
{
    // During a folder walk extensions_ holds the list worked out once by AddFolder; for single
    // files it is empty and the list is computed here from the current choice.
    const std::vector<std::string> accepted = extensions_.empty() ? extensions() : extensions_;
    if (std::none_of(accepted.begin(), accepted.end(),
                     [&](const std::string& extension) { return HasFileExtension(fileName, extension); }))
        return false;
    const fs::path file(fileName);
    std::string folder = file.parent_path().string();
    // The path column ends in a slash so that path + name is the full file name again.
    // "/data/a.crypt" is split into "/data/" and "a.crypt", while the parent of "/a.crypt" is "/"
    // already and gets no second slash.
    if (folder.empty() || folder.back() != '/') folder += '/';
    const QString name = platform::toQString(file.filename().string());
    const QString path = platform::toQString(folder);
    if (listed_.contains(path + name)) return false;
    listed_.insert(path + name);
    new QTreeWidgetItem(files_, {name, path});
    // Lets the window repaint during a long walk. User input is held back, so no click can remove
    // rows or change the decryptor in the middle of it.
    if (dueToShow()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return true;
}

// Limits refreshes to about ten a second. The first call with an invalid timer says yes and starts
// it: calls at 0, 40 and 120 ms give true, false, true. Adding files and the decryption run share
// this timer.
bool TDecryptWizardForm::dueToShow()
{
    constexpr qint64 kShowEveryMs = 100;
    if (sinceShown_.isValid() && !sinceShown_.hasExpired(kShowEveryMs)) return false;
    sinceShown_.start();
    return true;
}

// Walks a folder recursively and returns the number of rows added. Failures do not stop the whole
// walk: they are collected in unreadable, rows added before them stay, and the folders above carry
// on with their next entry.
int TDecryptWizardForm::addFolder(const std::string& folder, int depth, std::vector<std::string>& unreadable)
{
    // Linked folders are never entered, so the depth only guards a very deep tree.
    if (depth > 256) return 0;
    int added = 0;
    std::error_code error;
    // Both opening the folder and stepping to the next entry report through error, which ends this
    // loop and is recorded below it.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // Every entry is the user's: the listing holds neither "." nor "..", and
        // hidden files and folders are backed up like any other.
        const fs::path& entry = it->path();
        std::error_code typeError;
        // symlink_status looks at the entry itself. With status, a linked folder would pass for a
        // real one and a link back to a parent would send the walk in circles.
        const fs::file_status own = it->symlink_status(typeError);
        if (typeError) {
            unreadable.push_back("\"" + entry.string() + "\": " + typeError.message());
        } else if (fs::is_symlink(own)) {
            // A link counts when it leads to a regular file. Links to folders and broken links are
            // passed over without a message.
            if (fs::is_regular_file(it->status(typeError))) added += AddCryptFile(entry.string());
        } else if (fs::is_directory(own)) {
            added += addFolder(entry.string(), depth + 1, unreadable);
        } else if (fs::is_regular_file(own)) {
            added += AddCryptFile(entry.string());
        }
    }
    if (error) unreadable.push_back("\"" + folder + "\": " + error.message());
    return added;
}

int TDecryptWizardForm::AddFolder(const std::string& folder)
{
    // A folder left out must not look like a folder without encrypted files.
    std::vector<std::string> unreadable;
    // The list is fixed for the whole walk, sparing a new one per file. It has to be cleared
    // afterwards, or later additions would go by an outdated decryptor choice.
    extensions_ = extensions();
    const int added = addFolder(folder, 0, unreadable);
    extensions_.clear();
    if (unreadable.empty()) return added;
    std::string text = "Can't read folder:";
    for (const std::string& line : unreadable) text += "\n" + line;
    platform::ui::showMessage(GetLangString("Warning!", "strWarning"), text, platform::ui::MessageIcon::Warning,
                              platform::ui::MessageButtons::Ok, platform::ui::windowHandle(this));
    return added;
}

void TDecryptWizardForm::FilesAddFileButtonClick()
{
    platform::ui::ChooserRequest request;
    request.kind = platform::ui::ChooserKind::Open;
    request.multiple = true;
    request.startPath = DecryptLastFolder();
    request.owner = platform::ui::windowHandle(this);
    const std::vector<std::string> chosen = platform::ui::currentFileChooser()->choose(request);
    // An empty result means nothing was chosen; the remembered folder and the found label then
    // stay as they are.
    if (!chosen.empty()) {
        // The choice is remembered by its first file, even if that file is then refused for its
        // extension.
        DecryptLastFolder() = fs::path(chosen.front()).parent_path().string();
        int added = 0;
        for (const std::string& file : chosen) added += AddCryptFile(file);
        showFound(added);
    }
    CheckState();
}

void TDecryptWizardForm::FilesAddFolderButtonClick()
{
    platform::ui::ChooserRequest request;
    request.kind = platform::ui::ChooserKind::Folder;
    request.title = GetLangString("Specify folder with encrypted files", "strDecryptSpecifyFolderWithEncrypted");
    request.newFolderButton = false;
    // The check keeps an empty folder empty; adding the slash regardless would turn it into "/",
    // the root.
    request.startPath = DecryptLastFolder().empty() ? std::string() : DecryptLastFolder() + "/";
    request.owner = platform::ui::windowHandle(this);
    const std::vector<std::string> chosen = platform::ui::currentFileChooser()->choose(request);
    if (!chosen.empty()) {
        DecryptLastFolder() = chosen.front();
        // Repainting is off during the walk, so that the tree is not drawn again for each batch of
        // new rows. It must be switched on again before the user sees the result.
        files_->setUpdatesEnabled(false);
        const int added = AddFolder(chosen.front());
        files_->setUpdatesEnabled(true);
        showFound(added);
    }
    CheckState();
}

void TDecryptWizardForm::FilesRemoveButtonClick()
{
    const QList<QTreeWidgetItem*> removed = files_->selectedItems();
    // The keys are rebuilt from the row texts, path before name as in AddCryptFile, and so before
    // the rows are deleted. A key left behind would keep the file from being added again.
    for (const QTreeWidgetItem* item : removed) listed_.remove(item->text(1) + item->text(0));
    // Deleting a tree item also takes it out of its tree. The loop runs over a copied list, which
    // the changing selection does not affect.
    qDeleteAll(removed);
    CheckState();
}

void TDecryptWizardForm::FilesMiSelectAllClick()
{
    files_->selectAll();
    CheckState();
}

void TDecryptWizardForm::SettingsDestinationBrowseButtonClick()
{
    platform::ui::ChooserRequest request;
    request.kind = platform::ui::ChooserKind::Folder;
    request.title = GetLangString("Specify target folder", "strDecryptSpecifyTargetFolder");
    request.newFolderButton = true;
    // A blank field gives the chooser no start path.
    if (!destination_->text().trimmed().isEmpty()) request.startPath = destination_->text().toStdString();
    request.owner = platform::ui::windowHandle(this);
    const std::vector<std::string> chosen = platform::ui::currentFileChooser()->choose(request);
    // Changing the text triggers CheckState through textChanged, so no call is needed here.
    if (!chosen.empty()) destination_->setText(platform::toQString(chosen.front()));
}

// Copies password and decryptor from a task the user picks. Nothing changes when there is no task
// list, no task was picked or the task does not use encryption.
void TDecryptWizardForm::SettingsDecryptGetSettingsButtonClick()
{
    if (!tasks_) return;
    const TTask* task = SelectTask(*tasks_, this);
    if (!task) return;
    if (!task->CryptUse) {
        platform::ui::showMessage(GetLangString("Warning!", "strWarning"),
                                  GetLangString("The Task selected don't use encryption.", "strDecryptNoCryptInfoInTask"),
                                  platform::ui::MessageIcon::Warning, platform::ui::MessageButtons::Ok,
                                  platform::ui::windowHandle(this));
        return;
    }
    password_->setText(platform::toQString(task->CryptPassword));
    // The first decryptor is the fallback for a type that is not in the list, and -1 the one for
    // an empty list. The search below runs from the end, so of two rows with the same name the
    // later one wins.
    decryptor_->setCurrentIndex(decryptor_->count() > 0 ? 0 : -1);
    for (int row = decryptor_->count() - 1; row >= 0; --row) {
        if (decryptor_->itemText(row).toStdString() == task->CryptType) {
            decryptor_->setCurrentIndex(row);
            break;
        }
    }
    CheckState();
}

void TDecryptWizardForm::SettingsDecryptSettingsButtonClick()
{
    // Does nothing without a main window. The index is -1 while no decryptor is chosen.
    if (MainWindowServices* window = VellumkeepMainForm()) window->ShowPreferences(5, decryptor_->currentIndex());
}

// The step advances before the check for the run, so decryption starts on arriving at the third
// page. Next from there leads to the outcome without a second run, while going back to the
// settings and forward again decrypts anew.
void TDecryptWizardForm::BottomNextButtonClick()
{
    if (step_ < stFinish) {
        ++step_;
        showStep();
    }
    if (step_ == stDecrypt) DecryptFiles();
    CheckState();
}

// Moves one page back and never starts a run, even when it returns from the outcome to the
// decrypting page.
void TDecryptWizardForm::BottomBackButtonClick()
{
    nextButton_->show();
    finishButton_->hide();
    if (step_ > stFiles) {
        --step_;
        showStep();
    }
    CheckState();
}

void TDecryptWizardForm::BottomHelpButtonClick()
{
    platform::help::PostHelpKey(this);
}

void TDecryptWizardForm::FinishOpenButtonClick()
{
    // A folder goes to the desktop's opener (its file manager); nothing is run.
    ShellOpenDocument(destination_->text().toStdString());
}

void TDecryptWizardForm::FinishRestartButtonClick()
{
    files_->clear();
    // Cleared together with the rows, otherwise the same files would be refused as duplicates in
    // the next round. The settings page keeps its values, and CheckState resets the result once
    // the step is back at the first.
    listed_.clear();
    found_->clear();
    step_ = stFiles;
    showStep();
    CheckState();
}

std::string TDecryptWizardForm::GetTargetFolder(const std::string& sourceFile) const
{
    // The live table is read when none was set; otherwise an empty one stands in and is not used.
    const platform::files::MountTable current = mounts_ ? platform::files::MountTable() : platform::files::MountTable::current();
    return DecryptTargetFolder(destination_->text().toStdString(), sourceFile, keepStructure_->isChecked(),
                               mounts_ ? *mounts_ : current);
}

// Collects the request from the widgets, runs the job to its end and keeps the result for the
// outcome page. The callbacks refer to local variables, which works because the job is local too.
void TDecryptWizardForm::DecryptFiles()
{
    TDecryptRequest request;
    request.decryptor = decryptor_->currentText().toStdString();
    request.password = password_->text().toStdString();
    request.targetFolder = destination_->text().toStdString();
    request.keepStructure = keepStructure_->isChecked();
    for (int row = 0; row < files_->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = files_->topLevelItem(row);
        // Joins path and name back into the full file name, relying on the slash at the end of the
        // path column.
        request.sources.push_back((item->text(1) + item->text(0)).toStdString());
    }
    // Lines go to the report in batches: one append and paint per line costs more than the decryption itself.
    QStringList pending;
    // Writes the waiting lines as one block and repaints at once, so the progress is visible
    // without going back to the event loop.
    const auto show = [&] {
        if (!pending.isEmpty()) report_->appendPlainText(pending.join('\n'));
        pending.clear();
        report_->repaint();
        progress_->repaint();
    };
    TDecryptFilesJob job;
    job.OnLine = [&](const std::string& line) {
        pending.push_back(platform::toQString(line));
        // Lines that come too soon wait in pending for a later line or progress step that is due.
        if (dueToShow()) show();
    };
    // A maximum below the minimum is raised to it: a range of 0 to -1 becomes 0 to 0, which a Qt
    // progress bar shows as busy.
    job.OnRange = [this](int minimum, int maximum) { progress_->setRange(minimum, std::max(minimum, maximum)); };
    job.OnProgress = [&](int position) {
        progress_->setValue(position);
        if (dueToShow()) show();
    };
    const platform::files::MountTable current = mounts_ ? platform::files::MountTable() : platform::files::MountTable::current();
    // Restarts the rhythm, so the first line or position of this run is shown at once, however
    // recently files were added.
    sinceShown_.invalidate();
    lastRun_ = job.Run(request, mounts_ ? *mounts_ : current);
    // Shows the lines still waiting when the job ended within the last interval; without it the
    // end of the report could be missing.
    show();
}

void ShowDecryptWizard(const TTasksList* tasks, QWidget* parent)
{
    TDecryptWizardForm form(tasks, parent);
    // The constructor leaves the decryptor list empty, so this has to come before exec(), which
    // blocks until the wizard is closed.
    form.FormCreate();
    form.exec();
}
