/*
 * Builds the settings page for task defaults: a navigator tree on the left and a stack with one
 * panel per tree node on the right. The node number ties it together, as it indexes the panel
 * table, the tree's top-level items, the stored panels and the stack. Fill copies the global
 * settings into the controls and CopyBack writes them back, with PasswordCheck meant to run before
 * it. In between, clicks and edits pass through run() to small rule methods that enable or disable
 * dependent controls. Controls shared with the task dialog are found by object name, so those
 * names are part of the contract.
 */
#include "backup/ui/tools/settings/SettingsFormTaskDefaults.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdint>
#include <string_view>

#include "backup/model/Settings.h"
#include "backup/model/language.h"
#include "backup/model/widgets/WindowUtils.h"
#include "backup/ui/taskprop/TaskPropAdvancedPages.h"
#include "backup/ui/taskprop/TaskPropAdvancedPanels.h"
#include "backup/ui/taskprop/TaskPropPage.h"
#include "backup/ui/tools/settings/SettingsFormTaskEvents.h"
#include "platform/ui/MessageBox.h"

namespace {

// clang-format off
constexpr std::array<TTaskDefaultsPanelInfo, kTaskDefaultsNodeCount> kPanels = {{
    {"TaskRunPanel", "Run Programs", "strTaskPropAdvancedRunPrograms", 14,
     "Run programs before or after Task (default setting)"},
    {"TaskDialPanel", "Auto Dial", "strTaskPropAdvancedAutoDial", 15,
     "Establish connection to remote computers (default setting)"},
    {"TaskHardwarePanel", "Hardware Profile", "strTaskPropAdvancedHardwareProfile", 16,
     "Task skipping on selected hardware profiles (default setting)"},
    {"TaskBandwidthPanel", "Limit Bandwith", "strTaskPropAdvancedLimitBandwith", 17,
     "Limit to the maximum data transfer rate (default setting)"},
    {"TaskPasswordPanel", "Task Password", "strTaskPropAdvancedTaskPassword", 18,
     "Protect Task's settings with a password (default setting)"},
    {"TaskLogPanel", "Log Settings", "strTaskPropAdvancedLogSettings", 19, "Log options (default settings)"},
    {"TaskEventsPanel", "Event Alerts", "strTaskPropAdvancedEventAlerts", 20,
     "Handling of Task events (default setting)"},
    {"TaskPerformancePanel", "CPU Performance", "strTaskPropAdvancedCPUPerformance", 21,
     "CPU Performance (default setting)"},
    {"TaskPowerPanel", "Power Management", "strTaskPropAdvancedPowerManagement", 22,
     "Power Management (default setting)"},
    {"EmailPanel", "Email Settings", "strTaskPropAdvancedEmailSettings", 27, "Emailing options (default setting)"},
}};

// Where this page's texts differ from the task dialog's pages it shares
// the controls with.
constexpr std::pair<const char*, const char*> kOwnTexts[] = {
    {"TaskBandwidthPerSecLabel", "per second."},
    {"TaskLogSizeLabel", "Maximum Log file size:"},
    {"TaskLogSizeTextLabel", "The log file will be reset if it grows larger than the size you specify here. If you "
                             "set this value to 0, Vellumkeep will reset the log file every time is starts."},
    {"TaskLogIncludeLabel", "Records to be included in the log:"},
    {"TaskLogConsoleCheckBox", "External programs console output (compressors, encryptors, etc.)"},
    {"TaskPerformanceNoteLabel", "Note: Lower priority will make copying slower. Higher priority will make copying "
                                 "faster, but you will notice some slowdown in other running applications."},
};
// clang-format on

constexpr char kNavigatorImage[] = ":/icons/taskprops/ICON_TaskPropsImageList_";

// The Booleans of the shared panels' ticks, by name without "Task".
struct SettingTick {
    const char* name;
    // A pointer to member, so one table serves both directions: Fill reads s.*field and CopyBack
    // writes it.
    bool TGlobalSettings::*field;
};

// The start of each name decides when CopyBack stores it: ticks("Log") takes the eight entries
// beginning with Log, ticks("Dial") the single Dial one. An entry that begins with none of Run,
// Dial, Bandwidth, Log or Power would be shown by Fill but not saved. Each name also needs a check
// box of that name with "Task" in front, since Fill uses the lookup result without a null test.
constexpr SettingTick kTicks[] = {
    {"RunBeforeCheckBox", &TGlobalSettings::RunBefore},
    {"RunWaitBeforeCheckBox", &TGlobalSettings::RunBeforeWaitProgram},
    {"RunAfterCheckBox", &TGlobalSettings::RunAfter},
    {"RunWaitAfterCheckBox", &TGlobalSettings::RunAfterWaitProgram},
    {"DialDisconnectAfterCheckBox", &TGlobalSettings::DialDisconnectAfter},
    {"BandwidthUseCheckBox", &TGlobalSettings::BandwidthUse},
    {"LogEnabledCheckBox", &TGlobalSettings::LogEnabled},
    {"LogSummaryCheckBox", &TGlobalSettings::LogIncludeSummary},
    {"LogFilesCheckBox", &TGlobalSettings::LogIncludeFiles},
    {"LogSkippingCheckBox", &TGlobalSettings::LogIncludeSkipping},
    {"LogWarningsCheckBox", &TGlobalSettings::LogIncludeWarnings},
    {"LogErrorsCheckBox", &TGlobalSettings::LogIncludeErrors},
    {"LogFtpCheckBox", &TGlobalSettings::LogIncludeFtp},
    {"LogConsoleCheckBox", &TGlobalSettings::LogIncludeConsole},
    {"PowerWakeToRunCheckBox", &TGlobalSettings::PowerWakeToRun},
    {"PowerDontStartOnBatteriesCheckBox", &TGlobalSettings::PowerDontStartOnBatteries},
};

constexpr char kPrefix[] = "Task";

QString named(const char* name)
{
    // Object names are this prefix plus the short name, so "RunBeforeEdit" becomes
    // "TaskRunBeforeEdit". The shared panel builders receive the same prefix, which is what lets
    // findChild meet their controls.
    return QString::fromLatin1(kPrefix) + QString::fromLatin1(name);
}

void enablePainted(QWidget* control, bool enabled)
{
    // The enabled state and the background change together here, so a disabled box also looks like
    // part of the panel.
    control->setEnabled(enabled);
    PaintControl(control, enabled ? TControlPaint::Window : TControlPaint::ButtonFace);
}

}  // namespace

const std::array<TTaskDefaultsPanelInfo, kTaskDefaultsNodeCount>& TaskDefaultsPanels()
{
    return kPanels;
}

QVBoxLayout* MakeTaskDefaultsPanel(QWidget* panel, int node)
{
    // at() throws for a node outside the table instead of reading past it.
    const TTaskDefaultsPanelInfo& info = kPanels.at(static_cast<std::size_t>(node));
    panel->setObjectName(QString::fromLatin1(info.panel));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(10, 6, 10, 6);
    auto* heading = new QLabel(QString::fromUtf8(info.heading), panel);
    heading->setObjectName(QString::fromLatin1(info.panel) + "HeadingLabel");
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto* line = new QFrame(panel);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    // Callers put their controls into this inner layout, which sits below the heading and line and
    // takes the remaining height.
    auto* body = new QVBoxLayout;
    body->setContentsMargins(6, 4, 0, 0);
    layout->addLayout(body, 1);
    return body;
}

TTaskDefaultsPage::TTaskDefaultsPage(QWidget* parent) : QWidget(parent)
{
    setObjectName("TaskTabSheet");
    auto* layout = new QHBoxLayout(this);

    tree_ = new QTreeWidget(this);
    tree_->setObjectName("TaskTree");
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(false);
    tree_->setItemsExpandable(false);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setAllColumnsShowFocus(true);
    tree_->setIconSize(QSize(16, 16));
    tree_->setFixedWidth(170);
    layout->addWidget(tree_);

    stack_ = new QStackedWidget(this);
    stack_->setObjectName("TaskPanels");
    layout->addWidget(stack_, 1);

    // Tree items and stack pages are added in the same loop, one of each per pass, so item n, page
    // n and kPanels entry n belong together. The td constants tested below must follow the table's
    // order, or a caption would lead to another node's controls.
    for (int node = 0; node < kTaskDefaultsNodeCount; ++node) {
        const TTaskDefaultsPanelInfo& info = kPanels.at(static_cast<std::size_t>(node));
        auto* item = new QTreeWidgetItem(tree_);
        item->setText(0, QString::fromStdString(GetLangString(info.caption, info.captionKey)));
        // The icon number completes the resource name: 14 gives
        // ":/icons/taskprops/ICON_TaskPropsImageList_14".
        item->setIcon(0, QIcon(QString::fromLatin1(kNavigatorImage) + QString::number(info.icon)));
        // The events and e-mail panels are classes that build themselves, so they skip the switch
        // and the closing stretch. Their pointers are kept for the handlers wired below and for
        // Fill and CopyBack.
        if (node == tdEvents) {
            events_ = new TTaskEventsPanel(stack_);
            addPanel(node, events_);
            continue;
        }
        if (node == tdEmail) {
            email_ = new TTaskEmailPanel(stack_);
            addPanel(node, email_);
            continue;
        }
        auto* panel = new QWidget(stack_);
        QVBoxLayout* body = addPanel(node, panel);
        // The builders get the widget, the layout to fill and the name prefix. Those that return a
        // list or button group have it stored, because Fill and CopyBack need it again.
        const TAdvancedPanel shared{panel, body, kPrefix};
        switch (node) {
        case tdRun: buildRunPanel(body); break;
        case tdDial: BuildDialPanel(shared); break;
        case tdHardware: hardware_ = BuildHardwarePanel(shared); break;
        case tdBandwidth: BuildBandwidthPanel(shared); break;
        case tdPassword: buildPasswordPanel(body); break;
        case tdLog: BuildLogPanel(shared); break;
        case tdPerformance: priorities_ = BuildPerformancePanel(shared); break;
        case tdPower: battery_ = BuildPowerPanel(shared); break;
        default: break;
        }
        body->addStretch(1);
    }
    // This has to follow the loop, as the lookup searches the controls built there. Each name is
    // tried as a label and then as a check box; a name that fits neither is passed over without a
    // message.
    for (const auto& [name, text] : kOwnTexts)
        if (auto* label = findChild<QLabel*>(QString::fromLatin1(name)))
            label->setText(QString::fromUtf8(text));
        else if (auto* box = findChild<QCheckBox*>(QString::fromLatin1(name)))
            box->setText(QString::fromUtf8(text));

    // The lambda goes through this page's run(), which looks at runHandler at the time of the
    // call, so the owner may set that after construction. The e-mail panel takes a copy of this
    // handler below, so it must be assigned first.
    events_->runHandler = [this](const std::function<void()>& handler) { run(handler); };
    events_->onEmailSettings = [this] { SelectNode(tdEmail); };
    email_->runHandler = events_->runHandler;
    connectRules();

    // The signals are connected but nothing has fired yet, so the starting state is set by direct
    // calls. The password rule already reads GlobalSettings(), which therefore has to be usable
    // when the page is constructed.
    TaskPasswordCurrentEditChange();
    TaskLogEnabledCheckBoxClick();
    events_->KindList()->setCurrentIndex(0);
    events_->TaskEventsComboBoxChange();
    SelectNode(tdRun);
}

QVBoxLayout* TTaskDefaultsPage::addPanel(int node, QWidget* panel)
{
    // The widget is recorded before its controls exist, because the run and password builders ask
    // for it by node.
    panels_.at(static_cast<std::size_t>(node)) = panel;
    stack_->addWidget(panel);
    // The events and e-mail panels name themselves and lay out their own body.
    if (node == tdEvents || node == tdEmail) return nullptr;
    return MakeTaskDefaultsPanel(panel, node);
}

void TTaskDefaultsPage::buildRunPanel(QVBoxLayout* body)
{
    const TRunPanelButtons buttons = BuildRunProgramsPanel({Panel(tdRun), body, kPrefix});
    // The chooser of the task dialog's page, which quotes the chosen path.
    connect(buttons.beforeBrowse, &QPushButton::clicked, this, [this] {
        // The edit is looked up when the button is clicked, and the work goes through run() like
        // the page's other handlers.
        run([this] { BrowseProgramInto(findChild<QLineEdit*>("TaskRunBeforeEdit"), window()); });
    });
    connect(buttons.afterBrowse, &QPushButton::clicked, this, [this] {
        run([this] { BrowseProgramInto(findChild<QLineEdit*>("TaskRunAfterEdit"), window()); });
    });
}

void TTaskDefaultsPage::buildPasswordPanel(QVBoxLayout* body)
{
    QWidget* panel = Panel(tdPassword);
    AddPanelNote(panel, named("PasswordTextLabel"),
                 "Enter a password to prevent other users from changing the Task. Once a password is set, you cannot "
                 "edit the Task's properties without the password.  Users can still run this Task without knowing "
                 "the password.",
                 body);
    body->addSpacing(6);
    AddPanelNote(panel, named("PasswordCurrentTextLabel"), "To change security parameters, enter your current password.",
                 body);
    auto* current = new QHBoxLayout;
    body->addLayout(current);
    QLabel* currentLabel = AddPanelLabel(panel, named("PasswordCurrentLabel"), "Current password:", current);
    currentPassword_ = new QLineEdit(panel);
    currentPassword_->setObjectName(named("PasswordCurrentEdit"));
    MaskPasswordBox(currentPassword_);
    currentLabel->setBuddy(currentPassword_);
    current->addWidget(currentPassword_, 1);
    body->addSpacing(6);
    changePassword_ = AddPanelTick(panel, named("PasswordChangeCheckBox"), "Change password:", body);

    auto* boxes = new QGridLayout;
    boxes->setContentsMargins(20, 0, 0, 0);
    body->addLayout(boxes);
    // Makes one label and edit pair on the given grid line and returns the edit for the caller to
    // keep. The buddy link lets a shortcut in the label move the focus to its box.
    auto addBox = [&](int line, const char* labelName, const char* caption, const char* editName, bool masked) {
        QLabel* label = AddPanelLabel(panel, named(labelName), caption);
        auto* edit = new QLineEdit(panel);
        edit->setObjectName(named(editName));
        if (masked) MaskPasswordBox(edit);
        label->setBuddy(edit);
        boxes->addWidget(label, line, 0);
        boxes->addWidget(edit, line, 1);
        return edit;
    };
    newPassword_ = addBox(0, "PasswordNewLabel", "New password:", "PasswordNewEdit", true);
    confirmPassword_ = addBox(1, "PasswordConfirmLabel", "Confirm password:", "PasswordConfirmEdit", true);
    boxes->setColumnStretch(1, 1);
    QVBoxLayout* reminder = IndentedColumn(body);
    reminder->addSpacing(6);
    QLabel* reminderLabel = AddPanelLabel(panel, named("PasswordReminderLabel"),
                                          "Reminder phrase (to be shown if you forget your password):", reminder);
    reminder_ = new QLineEdit(panel);
    reminder_->setObjectName(named("PasswordReminderEdit"));
    reminderLabel->setBuddy(reminder_);
    reminder->addWidget(reminder_);
}

void TTaskDefaultsPage::connectRules()
{
    // A mouse press makes a node current before it selects it: the change
    // is the selection's.
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { run([this] { TaskTreeChange(); }); });
    tree_->viewport()->installEventFilter(this);
    // The inner lambda copies the method pointer, since this helper's parameters are gone by the
    // time a click arrives. It listens to clicked, which setChecked does not emit, so filling the
    // page does not trigger these rules and Fill applies them itself. The check boxes must already
    // exist, which is why the constructor calls this method after its loop.
    auto onClick = [this](const char* name, void (TTaskDefaultsPage::*handler)()) {
        connect(findChild<QCheckBox*>(named(name)), &QCheckBox::clicked, this,
                [this, handler] { run([this, handler] { (this->*handler)(); }); });
    };
    onClick("RunBeforeCheckBox", &TTaskDefaultsPage::TaskRunBeforeCheckBoxClick);
    onClick("RunAfterCheckBox", &TTaskDefaultsPage::TaskRunAfterCheckBoxClick);
    onClick("BandwidthUseCheckBox", &TTaskDefaultsPage::TaskBandwidthUseCheckBoxClick);
    onClick("LogEnabledCheckBox", &TTaskDefaultsPage::TaskLogEnabledCheckBoxClick);
    // The tick and the password text share one handler, because the new password boxes depend on
    // both.
    onClick("PasswordChangeCheckBox", &TTaskDefaultsPage::TaskPasswordCurrentEditChange);
    // Unlike clicked, textChanged also fires when code changes the text, so Fill can reach this
    // handler by clearing a box that was not empty.
    connect(currentPassword_, &QLineEdit::textChanged, this, [this] { run([this] { TaskPasswordCurrentEditChange(); }); });
}

bool TTaskDefaultsPage::eventFilter(QObject* watched, QEvent* event)
{
    // A right press selects the node as well.
    if (watched == tree_->viewport() && event->type() == QEvent::MouseButtonPress) {
        // The filter sits on the viewport because that is the widget receiving the tree's mouse
        // events, and its coordinates are the ones itemAt expects. A press on empty space finds no
        // item and leaves the selection alone. The event is passed on afterwards, so the tree
        // still handles it.
        const auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::RightButton)
            if (QTreeWidgetItem* item = tree_->itemAt(press->position().toPoint())) tree_->setCurrentItem(item);
    }
    return QWidget::eventFilter(watched, event);
}

void TTaskDefaultsPage::run(const std::function<void()>& handler)
{
    // The owner can wrap all handlers through runHandler; without one the handler runs directly,
    // as it does during construction.
    if (runHandler)
        runHandler(handler);
    else
        handler();
}

// ---- Navigator ----

void TTaskDefaultsPage::TaskTreeChange()
{
    const int node = SelectedNode();
    // With nothing selected the node is -1 and the panel shown before stays in place.
    if (node >= 0) ShowPanel(node);
}

void TTaskDefaultsPage::SelectNode(int node)
{
    if (QTreeWidgetItem* item = tree_->topLevelItem(node)) {
        tree_->setCurrentItem(item);
        // Making the item current normally shows the panel through the selection signal, but no
        // signal comes if the node was already selected. The direct call covers that case, for
        // instance after ShowPanel alone had put another panel in front.
        ShowPanel(node);
    }
}

int TTaskDefaultsPage::SelectedNode() const
{
    QTreeWidgetItem* item = tree_->currentItem();
    // An item can be current without being selected, so both are required; otherwise the answer is
    // -1.
    return item && item->isSelected() ? tree_->indexOfTopLevelItem(item) : -1;
}

void TTaskDefaultsPage::ShowPanel(int node)
{
    if (node >= 0 && node < kTaskDefaultsNodeCount) stack_->setCurrentWidget(Panel(node));
}

int TTaskDefaultsPage::ShownPanel() const
{
    // Equals the node number, because the pages were added to the stack in node order.
    return stack_->currentIndex();
}

// ---- Rules ----

void TTaskDefaultsPage::TaskRunBeforeCheckBoxClick()
{
    // The before and after ticks run the same rules over the whole Run panel, so either click
    // refreshes both halves.
    ApplyAdvancedPageRules(Panel(tdRun), "Run", kPrefix);
}

void TTaskDefaultsPage::TaskRunAfterCheckBoxClick()
{
    ApplyAdvancedPageRules(Panel(tdRun), "Run", kPrefix);
}

void TTaskDefaultsPage::TaskBandwidthUseCheckBoxClick()
{
    ApplyAdvancedPageRules(Panel(tdBandwidth), "Bandwidth", kPrefix);
}

void TTaskDefaultsPage::TaskLogEnabledCheckBoxClick()
{
    ApplyAdvancedPageRules(Panel(tdLog), "Log", kPrefix);
}

void TTaskDefaultsPage::TaskPasswordCurrentEditChange()
{
    // The match is stored first because PasswordChangeAsked reads it. The change tick becomes
    // usable once the typed password matches, and the new, confirm and reminder boxes need the
    // tick as well. If the text stops matching, a tick that is still set no longer counts.
    currentMatches_ = GlobalSettings().Password.matches(currentPassword_->text().toStdString());
    changePassword_->setEnabled(currentMatches_);
    const bool change = PasswordChangeAsked();
    for (const char* name : {"PasswordNewLabel", "PasswordConfirmLabel", "PasswordReminderLabel"})
        findChild<QLabel*>(named(name))->setEnabled(change);
    for (QLineEdit* box : {newPassword_, confirmPassword_, reminder_}) enablePainted(box, change);
}

bool TTaskDefaultsPage::PasswordChangeAsked() const
{
    return currentMatches_ && changePassword_->isChecked();
}

// ---- Filling, checking, copying back ----

void TTaskDefaultsPage::Fill()
{
    const TGlobalSettings& s = GlobalSettings();
    auto tick = [this](const char* name) { return findChild<QCheckBox*>(named(name)); };
    auto edit = [this](const char* name) { return findChild<QLineEdit*>(named(name)); };
    auto spin = [this](const char* name) { return findChild<QSpinBox*>(named(name)); };
    // One loop sets the ticks of all panels, so the rule calls further down find their final
    // state. Calling the rules before it would enable controls by the old ticks.
    for (const SettingTick& t : kTicks) tick(t.name)->setChecked(s.*t.field);

    edit("RunBeforeEdit")->setText(QString::fromStdString(s.RunBeforeProgramName));
    edit("RunAfterEdit")->setText(QString::fromStdString(s.RunAfterProgramName));
    ApplyAdvancedPageRules(Panel(tdRun), "Run", kPrefix);

    FillDialComboBox(findChild<QComboBox*>(named("DialComboBox")), s.DialEntry);

    FillHardwareList(hardware_, s.HardwareSkipList, TNameMatch::Exact);

    SetSpinValue(spin("BandwidthValueEdit"), s.BandwidthValue);
    // A measure other than these two gives -1, which leaves the combo box without a choice.
    // CopyBack then skips the measure, so the stored text survives opening and accepting the page.
    const int measure = s.BandwidthMeasure == "KBits" ? 0 : s.BandwidthMeasure == "MBits" ? 1 : -1;
    findChild<QComboBox*>(named("BandwidthMeasureComboBox"))->setCurrentIndex(measure);
    ApplyAdvancedPageRules(Panel(tdBandwidth), "Bandwidth", kPrefix);

    currentPassword_->clear();
    changePassword_->setChecked(false);
    newPassword_->clear();
    confirmPassword_->clear();
    reminder_->setText(QString::fromStdString(s.PasswordReminder));
    // Called directly because the lines above may emit nothing: clearing an empty box sends no
    // textChanged, and setChecked sends no clicked.
    TaskPasswordCurrentEditChange();

    edit("LogFileNameEdit")->setText(QString::fromStdString(s.LogFileName));
    SetSpinValue(spin("LogMaxLogSizeEdit"), s.LogMaxSize);
    ApplyAdvancedPageRules(Panel(tdLog), "Log", kPrefix);

    ChooseInGroup(priorities_, s.CpuPerformance);
    ChooseInGroup(battery_, BatteryModeChoice(s.PowerBatteryMode));

    email_->Fill();
}

bool TTaskDefaultsPage::PasswordCheck()
{
    // Passes when no change is asked for or when both entries are equal, two empty ones included.
    // CopyBack takes the new password without comparing it to the confirmation, so the owner has
    // to call this first and stop on false.
    if (!PasswordChangeAsked() || newPassword_->text() == confirmPassword_->text()) return true;
    // The page and then the panel come to the front before the focus is set, so the user sees the
    // box in question behind the message.
    if (onActivatePage) onActivatePage();
    ShowPanel(tdPassword);
    newPassword_->setFocus();
    platform::ui::showMessage(GetLangString("Error", "strError"),
                              GetLangString("The two \"Tasks Protection\" passwords entries do not match. Please "
                                            "reenter passwords.",
                                            "strPreferencesPasswordEntriesDoNotMatch"),
                              platform::ui::MessageIcon::Error);
    return false;
}

void TTaskDefaultsPage::StoreShownAlerts()
{
    // Runs the events panel's own handler for a changed kind although the kind is the same.
    // CopyBack does not touch that panel, so this call is separate from it.
    events_->TaskEventsComboBoxChange();
}

void TTaskDefaultsPage::CopyBack()
{
    TGlobalSettings& s = GlobalSettings();
    auto tick = [this](const char* name) { return findChild<QCheckBox*>(named(name))->isChecked(); };
    auto text = [this](const char* name) { return findChild<QLineEdit*>(named(name))->text().toStdString(); };
    // Stores the ticks whose short name begins with the given text. CopyBack calls it once per
    // panel, next to that panel's other values.
    auto ticks = [&](std::string_view start) {
        for (const SettingTick& t : kTicks)
            if (std::string_view(t.name).starts_with(start)) s.*t.field = tick(t.name);
    };

    ticks("Run");
    s.RunBeforeProgramName = text("RunBeforeEdit");
    s.RunAfterProgramName = text("RunAfterEdit");

    // With no entry chosen the index is -1 and the stored DialEntry is kept.
    if (auto* dial = findChild<QComboBox*>(named("DialComboBox")); dial->currentIndex() >= 0)
        s.DialEntry = dial->currentText().toStdString();
    ticks("Dial");

    s.HardwareSkipList = HardwareListSkipText(hardware_);

    ticks("Bandwidth");
    s.BandwidthValue = findChild<QSpinBox*>(named("BandwidthValueEdit"))->value();
    const int measure = findChild<QComboBox*>(named("BandwidthMeasureComboBox"))->currentIndex();
    // Only the two known choices are written: 0 gives "KBits", 1 gives "MBits", and -1 keeps the
    // stored text.
    if (measure == 0 || measure == 1) s.BandwidthMeasure = measure == 0 ? "KBits" : "MBits";

    // The password is left alone unless the current one matches and the change tick is set. The
    // reminder is stored only after the new password was accepted, so a refused one leaves the old
    // reminder with the old password; the message reports it and the remaining settings are still
    // saved.
    if (PasswordChangeAsked()) {
        if (s.Password.set(newPassword_->text().toStdString(), PasswordLimits))
            s.PasswordReminder = reminder_->text().toStdString();
        else
            platform::ui::showMessage(GetLangString("Error", "strError"),
                                      GetLangString("The Task's password could not be set; the previous one stays.",
                                                    "strTaskPropPasswordNotSet"),
                                      platform::ui::MessageIcon::Error);
    }

    ticks("Log");
    s.LogFileName = text("LogFileNameEdit");
    s.LogMaxSize = findChild<QSpinBox*>(named("LogMaxLogSizeEdit"))->value();

    const int priority = priorities_->checkedId();
    // checkedId is negative when no button is checked, and casting -1 to eight bits would give
    // 255, so 0 is stored instead.
    s.CpuPerformance = static_cast<std::uint8_t>(priority < 0 ? 0 : priority);

    ticks("Power");
    s.PowerBatteryMode = BatteryModeText(battery_->checkedId());

    email_->CopyBack();
}
