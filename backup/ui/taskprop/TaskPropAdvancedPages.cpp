/*
 * Builds the options, error handling and advanced pages of the task dialog and moves their values
 * between controls and a TTask. Each constructor creates child widgets under fixed object names,
 * and the load and store methods find most of them again by those names, so the widgets themselves
 * hold the values being edited. A store copies whatever the controls show at that moment, so the
 * matching load has to run first or the task would receive the widgets' initial state. Small
 * tables pair check box names with task members, which keeps loading and storing in step. Browse
 * and reset buttons and the dial list call page methods through the form's RunHandler.
 */
#include "backup/ui/taskprop/TaskPropAdvancedPages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <optional>
#include <span>
#include <vector>

#include "backup/model/TaskTypes.h"
#include "backup/model/Utils.h"
#include "backup/model/UtilsCommandLine.h"
#include "backup/model/language.h"
#include "backup/runner/run/RASManager.h"
#include "backup/runner/run/TaskThread.h"
#include "backup/ui/taskprop/StoredPasswordBox.h"
#include "backup/ui/taskprop/TaskProp.h"
#include "backup/ui/taskprop/TaskPropAdvancedPanels.h"
#include "backup/ui/taskprop/TaskPropAdvancedRules.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/widgets/QtWindowHandle.h"
#include "platform/core/QtText.h"

namespace {

// A check box and the task's Boolean it shows.
struct Tick {
    // Object name of the check box; the table helpers use it to find the control, so it must be
    // unique within the page.
    const char* name;
    const char* caption;
    // A pointer to a member, not to a value, so one constant table serves whichever task is passed
    // in.
    bool TTask::*field;
};

QCheckBox* makeTick(QWidget* page, const Tick& tick, QBoxLayout* layout)
{
    return AddPanelTick(page, QString::fromLatin1(tick.name), tick.caption, layout);
}

// Without a layout the label is only created, and the caller places it, as the grid rows of the
// Error Handling and Task Password pages do.
QLabel* makeLabel(QWidget* page, const char* name, const char* text, QBoxLayout* layout = nullptr)
{
    return AddPanelLabel(page, QString::fromLatin1(name), text, layout);
}

QLabel* makeNote(QWidget* page, const char* name, const char* text, QBoxLayout* layout)
{
    return AddPanelNote(page, QString::fromLatin1(name), text, layout);
}

QVBoxLayout* indented(QBoxLayout* parent, int left = 20)
{
    return IndentedColumn(parent, left);
}

// The default/custom pair of a page: loading (custom set to the
// opposite of default) and storing (only default read).
QAbstractButton* pairButton(const QWidget* page, const std::string& prefix, bool useDefault)
{
    // The name is put together from the page's prefix: "Run" with useDefault true gives
    // "RunUseDefaultRadioButton", with false "RunUseCustomRadioButton". The prefix must therefore
    // be the one the page passed to MakeDefaultCustomPair. Callers use the result without a null
    // test.
    return page->findChild<QAbstractButton*>(platform::toQString(prefix + (useDefault ? "UseDefaultRadioButton" : "UseCustomRadioButton")));
}

void loadPair(const QWidget* page, const std::string& prefix, bool useDefault)
{
    // Exactly one of the two calls passes true. With an exclusive pair, Qt ignores unchecking the
    // checked button, and it is the checking of the other one that clears it, so both calls are
    // needed for the result to be right from either starting state.
    pairButton(page, prefix, true)->setChecked(useDefault);
    pairButton(page, prefix, false)->setChecked(!useDefault);
}

bool storedPair(const QWidget* page, const std::string& prefix)
{
    // The custom button is not consulted, so a pair with neither button checked counts as custom.
    return pairButton(page, prefix, true)->isChecked();
}

QSpinBox* spin(const QWidget* page, const char* name)
{
    // Number boxes are looked up by their edit name, such as "ErrorRetryNumberEdit", not by the
    // up-down name that is also given when they are made.
    return page->findChild<QSpinBox*>(name);
}

QLineEdit* edit(const QWidget* page, const char* name)
{
    return page->findChild<QLineEdit*>(name);
}

// ---- Options ----

constexpr Tick kOptionTicks[] = {
    {"OptionsCompareAfterCopyCheckBox", "Verify files after copying (CRC32 checksum comparison)",
     &TTask::BackupCompareAfterCopy},
    {"OptionsCopyInUseFilesCheckBox", "Try to process \"in use\" files (see Help for an important note)",
     &TTask::BackupCopyInUseFiles},
    {"OptionsOverwriteNeverDestinationCheckBox",
     "Overwrite destination files even if they are newer than source files", &TTask::BackupOverwriteNeverDestination},
    {"OptionsKeepStructureFromRootCheckBox",
     "Keep source files in a subfolder of Destination maintaining the source path", &TTask::KeepStructureFromRoot},
    {"OptionsCopyIfSourceLengthIsZeroCheckBox",
     "Overwrite non-empty destination files by empty (zero length) source files", &TTask::CopyIfSourceLengthIsZero},
    {"OptionsDontSkipIfDateEqButSrcBiggerDstCheckBox",
     "Overwrite if the modification dates are equal but the source file is bigger than in Destination",
     &TTask::OptionsDontSkipIfDateEqButSrcBiggerDst},
    {"OptionsClearSourceArchiveBitCheckBox", "Clear the source archive bit after copying",
     &TTask::ClearSourceArchiveBit},
    {"OptionsDisableIndexFilesCheckBox", "Disable index files \"task_id.idx\" (not recommended)",
     &TTask::DisableIndexFiles},
};

// The task's Boolean of each tick of the shared panels, by name.
struct TaskTick {
    // No caption here, unlike Tick: these check boxes are created by the shared panel builders,
    // and the tables only tie their names to this task's members. A name changed in a builder must
    // be changed here as well.
    std::string_view name;
    bool TTask::*field;
};

// Used for both loading and storing, so a row added here is handled in both directions.
constexpr TaskTick kRunFields[] = {
    {"RunBeforeCheckBox", &TTask::Before},
    {"RunWaitBeforeCheckBox", &TTask::BeforeWaitProgram},
    {"RunAfterCheckBox", &TTask::After},
    {"RunWaitAfterCheckBox", &TTask::AfterWaitProgram},
};

constexpr TaskTick kLogFields[] = {
    {"LogEnabledCheckBox", &TTask::LogEnabled},         {"LogSummaryCheckBox", &TTask::LogIncludeSummary},
    {"LogFilesCheckBox", &TTask::LogIncludeFiles},      {"LogSkippingCheckBox", &TTask::LogIncludeSkipping},
    {"LogWarningsCheckBox", &TTask::LogIncludeWarnings}, {"LogErrorsCheckBox", &TTask::LogIncludeErrors},
    {"LogFtpCheckBox", &TTask::LogIncludeFtp},          {"LogConsoleCheckBox", &TTask::LogIncludeConsole},
};

constexpr TaskTick kPowerFields[] = {
    {"PowerDontStartOnBatteriesCheckBox", &TTask::DontStartOnBatteries},
    {"PowerWakeToRunCheckBox", &TTask::WakeToRun},
};

// Ticks (Tick or TaskTick) and the task's Booleans they show.
template <class T, std::size_t N>
void loadTicks(const QWidget* page, const T (&ticks)[N], const TTask& task)
{
    // Member access binds tighter than the pointer-to-member operator, so this reads
    // task.*(tick.field). The name goes through std::string because it may be a const char* or a
    // string_view. Each name must belong to a check box below the page, since the lookup result is
    // used at once.
    for (const T& tick : ticks) page->findChild<QCheckBox*>(platform::toQString(std::string(tick.name)))->setChecked(task.*tick.field);
}

// The mirror of loadTicks over the same table. It overwrites each listed member and leaves the
// task's other members alone.
template <class T, std::size_t N>
void storeTicks(const QWidget* page, const T (&ticks)[N], TTask& task)
{
    for (const T& tick : ticks) task.*tick.field = page->findChild<QCheckBox*>(platform::toQString(std::string(tick.name)))->isChecked();
}

// The shared panel below a page's default/custom pair.
TAdvancedPanel customPanel(TTaskPropPage* page, QBoxLayout* body)
{
    // The page is handed on as the panel's page, and the new indented column goes at the end of
    // the body. It must be called after MakeDefaultCustomPair for the panel to stand below the two
    // buttons.
    return {page, IndentedColumn(body), ""};
}

}  // namespace

// ---- Options ----

TOptionsPage::TOptionsPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    makeLabel(this, "OptionsLabel", "General Task options:", Body());
    QVBoxLayout* ticks = indented(Body(), 10);
    // The table drives construction, loading and storing alike, so a new option needs just one new
    // row with its name, caption and task member.
    for (const Tick& tick : kOptionTicks) makeTick(this, tick, ticks);
}

void TOptionsPage::LoadOptions(TTask& task)
{
    loadTicks(this, kOptionTicks, task);
}

// BackupSynchronizeFileDeletions has no control and stays as it is.
void TOptionsPage::StoreOptions(TTask& task)
{
    storeTicks(this, kOptionTicks, task);
}

// ---- Error Handling ----

TErrorPage::TErrorPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    makeLabel(this, "ErrorRetryLabel", "Retries on errors:", Body());
    auto* retries = new QGridLayout;
    retries->setContentsMargins(10, 0, 0, 0);
    Body()->addLayout(retries);
    // Adds one grid row, with the label in column 0 and the number box in column 1, and makes the
    // box the label's buddy so that a mnemonic in the caption would lead to it. The captures are
    // by reference, which is fine because the lambda is used only inside this constructor.
    auto addNumber = [&](int line, const char* labelName, const char* caption, const char* editName,
                         const char* upDownName, int minimum) {
        auto* label = makeLabel(this, labelName, caption);
        QSpinBox* box = MakeSpinBox(editName, upDownName, GridCell(retries, line, 1));
        box->setRange(minimum, 32767);
        label->setBuddy(box);
        retries->addWidget(label, line, 0);
        return box;
    };
    addNumber(0, "ErrorRetryNumberLabel", "Number of retries on error", "ErrorRetryNumberEdit",
              "ErrorRetryNumberUpDown", 1);
    // The pause may be 0, while the two counts around it start at 1.
    addNumber(1, "ErrorRetryPauseLabel", "Pause between retries", "ErrorRetryPauseEdit", "ErrorRetryPauseUpDown", 0);
    retries->addWidget(makeLabel(this, "ErrorRetryPauseSecLabel", "sec."), 1, 2);
    addNumber(2, "ErrorRetryBeforeStopLabel", "Number of errors before the Task is stopped", "ErrorRetryBeforeStopEdit",
              "ErrorRetryBeforeStopUpDown", 1);
    // An empty fourth column takes the spare width, so labels, boxes and "sec." stay close
    // together on the left.
    retries->setColumnStretch(3, 1);

    Body()->addSpacing(10);
    makeNote(this, "ErrorFlagTitleLabel",
             "Error Flag (the Task will not run as scheduled when the error flag is On):", Body());
    QVBoxLayout* flag = indented(Body(), 10);
    MakeCheckBox("ErrorFlagAutoResetCheckBox", flag)->setText("Auto-reset error flag");
    QHBoxLayout* after = AddRow(indented(flag));
    QLabel* afterLabel = makeLabel(this, "ErrorFlagAutoResetLabel", "Reset error flag after", after);
    QSpinBox* value = MakeSpinBox("ErrorFlagAutoResetValueEdit", "ErrorFlagAutoResetValueUpDown", after);
    value->setRange(1, 32767);
    afterLabel->setBuddy(value);
    QComboBox* unit =
        MakeComboBox("ErrorFlagAutoResetUnitComboBox", {"Second(s)", "Minute(s)", "Hour(s)", "Day(s)"}, after);
    // The enumerator is used directly as a list index, as in LoadErrorHandling and
    // StoreErrorHandling. The order of the captions above must therefore follow
    // TFlagAutoResetUnit; moving a caption would change the meaning of stored tasks.
    unit->setCurrentIndex(ertuHours);
    after->addStretch(1);

    // The error flag's state: a coloured panel with its text, and the reset.
    auto* panel = new QFrame(this);
    panel->setObjectName("ErrorFlagPanel");
    // A plain child widget does not paint its own background by default; this makes the frame fill
    // itself from its palette, so a colour set there becomes visible.
    panel->setAutoFillBackground(true);
    panel->setFrameShape(QFrame::StyledPanel);
    auto* panelLayout = new QHBoxLayout(panel);
    makeLabel(panel, "ErrorFlagLabel", "Current Status:", panelLayout);
    auto* text = makeLabel(panel, "ErrorFlagErrorStrLabel", "", panelLayout);
    QFont bold = text->font();
    bold.setBold(true);
    text->setFont(bold);
    panelLayout->addStretch(1);
    auto* reset = new QPushButton("Reset Now", panel);
    reset->setObjectName("ErrorFlagResetNowButton");
    // Push buttons in a QDialog are auto-default, so without this pressing Enter could trigger the
    // reset instead of the dialog's default button.
    reset->setAutoDefault(false);
    panelLayout->addWidget(reset);
    Body()->addSpacing(10);
    Body()->addWidget(panel);

    // Passing the page as the context object ends the connection when the page is destroyed, so
    // the captured pointer is not used after that.
    connect(reset, &QPushButton::clicked, this,
            [this] { Form().RunHandler([this] { ErrorFlagResetNowButtonClick(); }); });
}

void TErrorPage::LoadErrorHandling(TTask& task)
{
    SetSpinValue(spin(this, "ErrorRetryNumberEdit"), task.MaxNumberOfRetries);
    SetSpinValue(spin(this, "ErrorRetryPauseEdit"), task.PauseBeforeRetry);
    SetSpinValue(spin(this, "ErrorRetryBeforeStopEdit"), task.MaxNumberBeforeStop);
    findChild<QCheckBox*>("ErrorFlagAutoResetCheckBox")->setChecked(task.FlagAutoReset);
    SetSpinValue(spin(this, "ErrorFlagAutoResetValueEdit"), task.FlagAutoResetValue);
    const int unit = static_cast<int>(task.FlagAutoResetUnit);
    // A stored unit beyond ertuDays has no caption, so the list is left without a choice.
    // StoreErrorHandling then reads -1, skips its assignment and the task keeps the unknown unit
    // unchanged.
    findChild<QComboBox*>("ErrorFlagAutoResetUnitComboBox")->setCurrentIndex(unit <= ertuDays ? unit : -1);
}

void TErrorPage::StoreErrorHandling(TTask& task)
{
    task.MaxNumberOfRetries = spin(this, "ErrorRetryNumberEdit")->value();
    task.PauseBeforeRetry = spin(this, "ErrorRetryPauseEdit")->value();
    task.MaxNumberBeforeStop = spin(this, "ErrorRetryBeforeStopEdit")->value();
    task.FlagAutoReset = findChild<QCheckBox*>("ErrorFlagAutoResetCheckBox")->isChecked();
    task.FlagAutoResetValue = spin(this, "ErrorFlagAutoResetValueEdit")->value();
    const int unit = findChild<QComboBox*>("ErrorFlagAutoResetUnitComboBox")->currentIndex();
    // Casting is valid only for a real choice; -1 means none, and the stored unit stays as it was.
    if (unit >= 0) task.FlagAutoResetUnit = static_cast<TFlagAutoResetUnit>(unit);
}

void TErrorPage::ErrorFlagResetNowButtonClick()
{
    // Works on the dialog's task directly rather than waiting for StoreErrorHandling, which does
    // not touch ErrorFlag. CheckState follows so that the controls are brought in line with the
    // cleared flag.
    Form().Task().ErrorFlag = false;
    Form().CheckState();
}

// ---- Advanced ----

TAdvancedPage::TAdvancedPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    // Explanatory text only: this page has no values of its own and so no load or store method.
    makeNote(this, "AdvancedTextLabel",
             "Advanced options can be set for all your Tasks using the Options -> Task's Defaults dialog. By using the "
             "options in the tree below you can override the default values to configure different advanced settings "
             "for the current Task.",
             Body());
}

// ---- Run Programs ----

TRunPage::TRunPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    CaptionPair(MakeDefaultCustomPair("Run"), "Use the default/common Run Programs settings",
                "Use custom Run Programs settings for this Task:");
    // The panel builder returns just the two browse buttons, because what they do depends on the
    // page; the remaining controls are found by name when loading and storing.
    const TRunPanelButtons buttons = BuildRunProgramsPanel(customPanel(this, Body()));
    connect(buttons.beforeBrowse, &QPushButton::clicked, this,
            [this] { Form().RunHandler([this] { RunBeforeBrowseButtonClick(); }); });
    connect(buttons.afterBrowse, &QPushButton::clicked, this,
            [this] { Form().RunHandler([this] { RunAfterBrowseButtonClick(); }); });
}

void TRunPage::LoadRunPrograms(TTask& task)
{
    // The custom values are loaded below even when the defaults are in use, so switching the pair
    // to custom shows what the task last held.
    loadPair(this, "Run", task.RunProgramsUseDefault);
    loadTicks(this, kRunFields, task);
    edit(this, "RunBeforeEdit")->setText(platform::toQString(task.BeforeProgramName));
    edit(this, "RunAfterEdit")->setText(platform::toQString(task.AfterProgramName));
}

void TRunPage::StoreRunPrograms(TTask& task)
{
    task.RunProgramsUseDefault = storedPair(this, "Run");
    storeTicks(this, kRunFields, task);
    // The texts are taken as typed, with no check that the program exists. Qt converts them to
    // UTF-8.
    task.BeforeProgramName = edit(this, "RunBeforeEdit")->text().toStdString();
    task.AfterProgramName = edit(this, "RunAfterEdit")->text().toStdString();
}

void TRunPage::RunBeforeBrowseButtonClick()
{
    // Only the edit box changes here; the task gets the new command when StoreRunPrograms runs.
    BrowseProgramInto(edit(this, "RunBeforeEdit"), &Form());
}

void TRunPage::RunAfterBrowseButtonClick()
{
    BrowseProgramInto(edit(this, "RunAfterEdit"), &Form());
}

// A null box or a cancelled chooser returns false and leaves the text untouched.
bool BrowseProgramInto(QLineEdit* box, QWidget* owner)
{
    if (!box) return false;
    platform::ui::ChooserRequest request;
    request.kind = platform::ui::ChooserKind::Open;
    request.title = GetLangString("Select program", "strSelectProgram");
    // Programs here carry no extension to filter by.
    request.filters = {{"Programs (*)", {"*"}}};
    request.owner = platform::ui::windowHandle(owner);
    // The box holds a command line; the chooser starts at its program.
    std::string program;
    // Reads the first parameter from position 0, so arguments typed after the program do not
    // become part of the start path.
    CmdLineNextParam(box->text().toStdString(), 0, program);
    request.startPath = program;
    const std::vector<std::string> chosen = platform::ui::currentFileChooser()->choose(request);
    if (chosen.empty()) return false;
    // Quoting matters because the box is read as a command line again: a path with a space would
    // otherwise split into a program and an argument. Only the first chosen path is used.
    box->setText(platform::toQString(QuoteProgramPath(chosen.front())));
    return true;
}

// ---- Auto Dial ----

std::string DialNoneText()
{
    // Both the list filling and DialComboBoxChange take the text from here, so their comparison
    // matches as long as the language is the same.
    return GetLangString("[none]", "strRasNoneSelected");
}

void FillDialComboBox(QComboBox* box, const std::string& entry)
{
    // Stays empty when there is no dial-up service or the query fails, which is different from a
    // phonebook read successfully with no entries. MakeDialChoices receives that difference.
    std::optional<std::vector<std::string>> phonebook;
    if (platform::dialup::DialUpService* service = GlobalDialUpService()) {
        std::vector<std::string> entries;
        // Entries are handed over only after success, so a list left partly filled by a failed
        // query is not shown.
        if (GetRasPhonebookEntries(*service, entries)) phonebook = std::move(entries);
    }
    const TDialChoices choices = MakeDialChoices(phonebook, entry, DialNoneText());
    // Clearing and refilling change the current index, and Qt reports each change. On the Auto
    // Dial page that runs DialComboBoxChange during loading, possibly more than once, so that
    // handler must cope with a list that is empty or half filled.
    box->clear();
    for (const std::string& text : choices.entries) box->addItem(platform::toQString(text));
    box->setCurrentIndex(choices.chosen);
}

TDialPage::TDialPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    CaptionPair(MakeDefaultCustomPair("Dial"), "Use the default/common dialing settings",
                "Use custom dialing settings for this Task:");
    BuildDialPanel(customPanel(this, Body()));
    // Connected after the panel is built, so index changes made while building do not reach the
    // handler.
    connect(findChild<QComboBox*>("DialComboBox"), &QComboBox::currentIndexChanged, this,
            [this] { Form().RunHandler([this] { DialComboBoxChange(); }); });
}

void TDialPage::LoadDialUp(TTask& task)
{
    loadPair(this, "Dial", task.DialUseDefault);
    FillDialComboBox(findChild<QComboBox*>("DialComboBox"), task.DialEntry);
    findChild<QCheckBox*>("DialDisconnectAfterCheckBox")->setChecked(task.DisconnectAfter);
}

void TDialPage::StoreDialUp(TTask& task)
{
    task.DialUseDefault = storedPair(this, "Dial");
    auto* list = findChild<QComboBox*>("DialComboBox");
    // With no choice the index is -1 and the text would be empty; skipping the assignment keeps
    // the task's previous entry.
    if (list->currentIndex() >= 0) task.DialEntry = list->currentText().toStdString();
    task.DisconnectAfter = findChild<QCheckBox*>("DialDisconnectAfterCheckBox")->isChecked();
}

void TDialPage::DialComboBoxChange()
{
    auto* list = findChild<QComboBox*>("DialComboBox");
    // While the defaults are chosen the whole page stays disabled.
    const bool entry = list->currentIndex() >= 0 && list->currentText().toStdString() != DialNoneText();
    findChild<QCheckBox*>("DialDisconnectAfterCheckBox")->setEnabled(entry && list->isEnabled());
}

// ---- Hardware Profile ----

THardwarePage::THardwarePage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    CaptionPair(MakeDefaultCustomPair("Hardware"), "Use the default/common Hardware Profile settings",
                "Use custom Hardware Profile settings for this Task:");
    // The list is kept as a member because the fill and read helpers take the widget itself, not a
    // name.
    list_ = BuildHardwarePanel(customPanel(this, Body()));
}

void THardwarePage::LoadHardwareProfiles(TTask& task)
{
    loadPair(this, "Hardware", task.HardwareProfileUseDefault);
    // Profile names are compared with the task's SkipList without regard to case.
    FillHardwareList(list_, task.SkipList, TNameMatch::IgnoreCase);
}

void THardwarePage::StoreHardwareProfiles(TTask& task)
{
    task.HardwareProfileUseDefault = storedPair(this, "Hardware");
    // The skip text is rebuilt from the list and replaces the old one whole, so the list must have
    // been filled by LoadHardwareProfiles beforehand.
    task.SkipList = HardwareListSkipText(list_);
}

// ---- Limit Bandwidth ----

TBandwidthPage::TBandwidthPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    CaptionPair(MakeDefaultCustomPair("Bandwidth"), "Use the default/common data transfer limit settings",
                "Use custom data transfer limits for this Task:");
    BuildBandwidthPanel(customPanel(this, Body()));
}

void TBandwidthPage::LoadBandwidth(TTask& task)
{
    loadPair(this, "Bandwidth", task.BandwidthUseDefault);
    findChild<QCheckBox*>("BandwidthUseCheckBox")->setChecked(task.BandwidthUse);
    SetSpinValue(spin(this, "BandwidthValueEdit"), task.BandwidthValue);
    const int kind = static_cast<int>(task.BandwidthMeasureKind);
    // A unit beyond bmkMBits is shown as no choice. StoreBandwidth then sees -1, which is neither
    // accepted unit, and the stored one survives opening and closing the dialog with OK.
    findChild<QComboBox*>("BandwidthMeasureComboBox")->setCurrentIndex(kind <= bmkMBits ? kind : -1);
}

void TBandwidthPage::StoreBandwidth(TTask& task)
{
    task.BandwidthUseDefault = storedPair(this, "Bandwidth");
    task.BandwidthUse = findChild<QCheckBox*>("BandwidthUseCheckBox")->isChecked();
    task.BandwidthValue = spin(this, "BandwidthValueEdit")->value();
    // Without a choice the stored unit stays.
    const int kind = findChild<QComboBox*>("BandwidthMeasureComboBox")->currentIndex();
    if (kind == bmkKBits || kind == bmkMBits) task.BandwidthMeasureKind = static_cast<TBandwidthMeasureKind>(kind);
}

// ---- Task Password ----

TPasswordPage::TPasswordPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    CaptionPair(MakeDefaultCustomPair("Password"), "Use the default/common password",
                "Use your custom password for this Task:");
    QVBoxLayout* custom = indented(Body());
    makeNote(this, "PasswordTextLabel",
             "Enter a password to prevent other users from changing the Task. Once a password is set, you cannot edit "
             "the Task's properties without the password.  Users can still run this Task without knowing the "
             "password.",
             custom);
    auto* boxes = new QGridLayout;
    custom->addLayout(boxes);
    QLineEdit* password = MakeEdit("PasswordNewEdit", false, GridCell(boxes, 0, 1));
    QLineEdit* confirm = MakeEdit("PasswordConfirmEdit", false, GridCell(boxes, 1, 1));
    QLabel* passwordLabel = makeLabel(this, "PasswordNewLabel", "Password:");
    QLabel* confirmLabel = makeLabel(this, "PasswordConfirmLabel", "Confirm password:");
    passwordLabel->setBuddy(password);
    confirmLabel->setBuddy(confirm);
    boxes->addWidget(passwordLabel, 0, 0);
    boxes->addWidget(confirmLabel, 1, 0);
    boxes->setColumnStretch(1, 1);
    custom->addSpacing(6);
    QLabel* reminderLabel =
        makeLabel(this, "PasswordReminderLabel", "Reminder phrase (to be shown if you forget your password):", custom);
    reminderLabel->setBuddy(MakeEdit("PasswordReminderEdit", false, custom));
    // Each wrapper takes over loading and edit tracking for its edit box, so the page later reads
    // the text through Box() and asks Edited() whether the user changed it.
    new_ = new TStoredPasswordBox(password);
    confirm_ = new TStoredPasswordBox(confirm);
}

// The task keeps only a hash: the boxes show a placeholder for a password
// that is set, and storing tells an edit from a box left alone.
void TPasswordPage::LoadTaskPassword(TTask& task)
{
    loadPair(this, "Password", task.ProtectionUseDefault);
    // Only the fact that a password exists is passed on, and both boxes get the same state, so
    // they start out in agreement.
    const bool set = task.ProtectionPassword.isProtected();
    new_->Load(set);
    confirm_->Load(set);
    edit(this, "PasswordReminderEdit")->setText(platform::toQString(task.ProtectionReminder));
}

void TPasswordPage::StoreTaskPassword(TTask& task)
{
    // Stored before the comparison below, so the choice between common and custom password is kept
    // even when the two boxes differ.
    task.ProtectionUseDefault = storedPair(this, "Password");
    const QString password = new_->Box()->text();
    // Differing texts end the step with both the password and the reminder unchanged, for example
    // when a new password is typed and the confirmation is left empty.
    if (password != confirm_->Box()->text()) return;
    // SetProtectionPassword is reached only after an edit in either box. Without that test, the
    // placeholder of an untouched box would be set as the new password. A failure is reported, and
    // the reminder is still stored afterwards.
    if ((new_->Edited() || confirm_->Edited()) && !task.SetProtectionPassword(password.toStdString()))
        platform::ui::showMessage(GetLangString("Error", "strError"),
                                  GetLangString("The Task's password could not be set; the previous one stays.",
                                                "strTaskPropPasswordNotSet"),
                                  platform::ui::MessageIcon::Error);
    task.ProtectionReminder = edit(this, "PasswordReminderEdit")->text().toStdString();
}

// ---- Log ----

TLogPage::TLogPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    CaptionPair(MakeDefaultCustomPair("Log"), "Use the default/common logging settings",
                "Use custom logging settings for this Task:");
    BuildLogPanel(customPanel(this, Body()));
}

void TLogPage::LoadLog(TTask& task)
{
    loadPair(this, "Log", task.LogUseDefault);
    loadTicks(this, kLogFields, task);
    edit(this, "LogFileNameEdit")->setText(platform::toQString(task.LogFileName));
    // Set through the same helper as the other number boxes; StoreLog reads it back with value().
    SetSpinValue(spin(this, "LogMaxLogSizeEdit"), task.LogMaxSize);
}

void TLogPage::StoreLog(TTask& task)
{
    task.LogUseDefault = storedPair(this, "Log");
    storeTicks(this, kLogFields, task);
    task.LogFileName = edit(this, "LogFileNameEdit")->text().toStdString();
    task.LogMaxSize = spin(this, "LogMaxLogSizeEdit")->value();
}

// ---- CPU Performance ----

TPerformancePage::TPerformancePage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    CaptionPair(MakeDefaultCustomPair("Performance"), "Use the default/common CPU Performance settings",
                "Use custom CPU Performance settings for this Task:");
    // The returned button group is kept so that the choice can be handled as one number instead of
    // several separate buttons.
    priorities_ = BuildPerformancePanel(customPanel(this, Body()));
}

void TPerformancePage::LoadPerformance(TTask& task)
{
    loadPair(this, "Performance", task.PerformanceUseDefault);
    ChooseInGroup(priorities_, task.CpuPerformance);
}

void TPerformancePage::StorePerformance(TTask& task)
{
    task.PerformanceUseDefault = storedPair(this, "Performance");
    const int chosen = priorities_->checkedId();
    // checkedId() is -1 when no button is checked. Cast straight to an unsigned byte that would
    // become 255, so it is turned into 0 first. Unlike the unit lists on other pages, no choice
    // here replaces the stored value.
    task.CpuPerformance = static_cast<std::uint8_t>(chosen < 0 ? 0 : chosen);
}

// ---- Power Management ----

TPowerPage::TPowerPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    CaptionPair(MakeDefaultCustomPair("Power"), "Use the default/common Power Management settings",
                "Use custom Power Management settings for this Task:");
    battery_ = BuildPowerPanel(customPanel(this, Body()));
}

void TPowerPage::LoadPower(TTask& task)
{
    loadPair(this, "Power", task.PowerManagementUseDefault);
    loadTicks(this, kPowerFields, task);
    // The task's battery mode is translated to a button id here and back to its stored form by
    // BatteryModeText in StorePower, so the two helpers must agree on the ids.
    ChooseInGroup(battery_, BatteryModeChoice(task.BatteryMode));
}

void TPowerPage::StorePower(TTask& task)
{
    task.PowerManagementUseDefault = storedPair(this, "Power");
    storeTicks(this, kPowerFields, task);
    // With no button checked, BatteryModeText receives -1, and its result replaces the stored mode
    // in that case too.
    task.BatteryMode = BatteryModeText(battery_->checkedId());
}
