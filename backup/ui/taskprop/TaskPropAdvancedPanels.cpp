/*
 * Builds the controls of the task option panels and carries state between them and plain values.
 * The Build functions rest on small makers that hand each control the panel's owner as parent and
 * a name from TAdvancedPanel::Name. Those names are the link to ApplyAdvancedPageRules, which
 * collects the ticked buttons by name, passes them to ComputeAdvancedPageState and looks up the
 * controls in the answer the same way, so a panel has to be built before its rules can act on it.
 * Choice groups are set by button id, and the hardware list is filled and read back through
 * HardwareProfileRows and HardwareSkipList.
 */
#include "backup/ui/taskprop/TaskPropAdvancedPanels.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <initializer_list>
#include <vector>

#include "backup/model/Utils.h"
#include "backup/ui/taskprop/TaskPropPage.h"
#include "backup/ui/taskprop/TaskPropStateRules.h"
#include "platform/core/QtText.h"

namespace {

// BuildRunProgramsPanel picks these by position: 0 and 2 are the program ticks, 1 and 3 their wait
// ticks. A new entry in between would pair a program with the wrong caption.
constexpr TPanelTick kRunTicks[] = {
    {"RunBeforeCheckBox", "Before running the Task:"},
    {"RunWaitBeforeCheckBox", "Wait for the program before proceeding"},
    {"RunAfterCheckBox", "After running the Task:"},
    {"RunWaitAfterCheckBox", "Wait for the program before proceeding"},
};

// Entry 0 is the tick that stands above the whole log panel; BuildLogPanel lists everything after
// it as a record kind, so a new kind belongs at the end or at least after the first entry.
constexpr TPanelTick kLogTicks[] = {
    {"LogEnabledCheckBox", "Enable activity logging"},
    {"LogSummaryCheckBox", "General messages (backup start, finish, summary...)"},
    {"LogFilesCheckBox", "Messages about normally processed files"},
    {"LogSkippingCheckBox", "Messages about skipped files"},
    {"LogWarningsCheckBox", "Warning messages"},
    {"LogErrorsCheckBox", "Error messages"},
    {"LogFtpCheckBox", "FTP commands and responses"},
    {"LogConsoleCheckBox", "External programs' console output (compressors, encryptors, etc.)"},
};

constexpr TPanelTick kPowerTicks[] = {
    {"PowerDontStartOnBatteriesCheckBox", "Do not start the Task when the computer is running on batteries"},
    {"PowerWakeToRunCheckBox", "Wake the computer to start the Task"},
};

QLineEdit* addEdit(const TAdvancedPanel& panel, std::string_view name, QBoxLayout* layout)
{
    auto* edit = new QLineEdit(panel.owner);
    edit->setObjectName(panel.Name(name));
    layout->addWidget(edit);
    return edit;
}

// Takes two names because the state rules may refer to a number box by its edit or by its up-down
// part; controlNamed resolves both to this one widget. The box is returned so that the caller can
// set a range or make it a label's buddy.
QSpinBox* addSpin(const TAdvancedPanel& panel, std::string_view edit, std::string_view upDown, QBoxLayout* layout)
{
    QSpinBox* box = NewSpinBox(panel.owner, panel.Name(edit), panel.Name(upDown));
    layout->addWidget(box);
    return box;
}

QComboBox* addCombo(const TAdvancedPanel& panel, std::string_view name, std::initializer_list<const char*> entries,
                    QBoxLayout* layout)
{
    auto* box = new QComboBox(panel.owner);
    box->setObjectName(panel.Name(name));
    for (const char* entry : entries) box->addItem(QString::fromUtf8(entry));
    layout->addWidget(box);
    return box;
}

// Radio buttons with ids 0, 1, ... in the order given.
QButtonGroup* addChoices(const TAdvancedPanel& panel, std::initializer_list<std::pair<const char*, const char*>> buttons,
                         QBoxLayout* layout)
{
    auto* group = new QButtonGroup(panel.owner);
    // Exclusive means that checking one button clears the others; ChooseInGroup has to lift this
    // for a moment to clear them all.
    group->setExclusive(true);
    int id = 0;
    for (const auto& [name, caption] : buttons) {
        auto* button = new QRadioButton(QString::fromUtf8(caption), panel.owner);
        button->setObjectName(panel.Name(name));
        // The id is the position in the list, so the order of the entries is part of the meaning:
        // callers set and read the choice by this number.
        group->addButton(button, id++);
        layout->addWidget(button);
    }
    return group;
}

QCheckBox* addTick(const TAdvancedPanel& panel, const TPanelTick& tick, QBoxLayout* layout)
{
    return AddPanelTick(panel.owner, panel.Name(tick.name), tick.caption, layout);
}

// The controls of a rule's name: the rules know a number box by either name.
QWidget* controlNamed(QWidget* root, const QString& name)
{
    // findChild looks at descendants only, so the root itself has to be compared first.
    if (root->objectName() == name) return root;
    if (auto* control = root->findChild<QWidget*>(name)) return control;
    // The up-down name is held as a property, which findChild cannot search by, so the number
    // boxes are compared one by one. A lookup of BandwidthValueUpDown is meant to end here.
    for (QAbstractSpinBox* box : root->findChildren<QAbstractSpinBox*>())
        if (box->property(kUpDownNameProperty).toString() == name) return box;
    return nullptr;
}

}  // namespace

QString TAdvancedPanel::Name(std::string_view name) const
{
    // With an empty prefix the name stays as it is; with "Task", RunBeforeEdit becomes
    // TaskRunBeforeEdit.
    return platform::toQString(prefix) + platform::toQString(name);
}

std::span<const TPanelTick> RunPanelTicks()
{
    // The span points at a constant array that lives as long as the program, so callers may keep
    // it.
    return kRunTicks;
}

std::span<const TPanelTick> LogPanelTicks()
{
    return kLogTicks;
}

std::span<const TPanelTick> PowerPanelTicks()
{
    return kPowerTicks;
}

QLabel* AddPanelLabel(QWidget* owner, const QString& name, const char* text, QBoxLayout* layout)
{
    auto* label = new QLabel(QString::fromUtf8(text), owner);
    label->setObjectName(name);
    // Without a layout the label has its owner but no place yet, and the caller must put it
    // somewhere, as BuildLogPanel does with its grid labels.
    if (layout) layout->addWidget(label);
    return label;
}

QLabel* AddPanelNote(QWidget* owner, const QString& name, const char* text, QBoxLayout* layout)
{
    QLabel* label = AddPanelLabel(owner, name, text, layout);
    // Wrapping lets a long note grow in height; unwrapped, its single line would force the page to
    // be as wide as the text.
    label->setWordWrap(true);
    return label;
}

QVBoxLayout* IndentedColumn(QBoxLayout* parent, int left)
{
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(left, 0, 0, 0);
    // The column is created without a parent; addLayout hands it to the parent layout, which owns
    // it from here on. AddRow and GridCell work the same way.
    parent->addLayout(layout);
    return layout;
}

QHBoxLayout* AddRow(QBoxLayout* parent)
{
    auto* layout = new QHBoxLayout;
    parent->addLayout(layout);
    return layout;
}

QHBoxLayout* GridCell(QGridLayout* grid, int line, int column, int columnSpan)
{
    auto* layout = new QHBoxLayout;
    // A nested layout in a grid would only push its control out of line with the label beside it
    // if it had margins of its own.
    layout->setContentsMargins(0, 0, 0, 0);
    grid->addLayout(layout, line, column, 1, columnSpan);
    return layout;
}

void CaptionPair(QButtonGroup* pair, const char* useDefault, const char* useCustom)
{
    // Relies on the group listing the default button first and the custom one second, and on both
    // being there, since at() does not accept an index past the end.
    const QList<QAbstractButton*> buttons = pair->buttons();
    buttons.at(0)->setText(QString::fromUtf8(useDefault));
    buttons.at(1)->setText(QString::fromUtf8(useCustom));
}

QCheckBox* AddPanelTick(QWidget* owner, const QString& name, std::string_view caption, QBoxLayout* layout)
{
    auto* box = new QCheckBox(platform::toQString(caption), owner);
    box->setObjectName(name);
    layout->addWidget(box);
    return box;
}

TRunPanelButtons BuildRunProgramsPanel(const TAdvancedPanel& panel)
{
    AddPanelLabel(panel.owner, panel.Name("RunLabel1"), "Run programs:", panel.layout);
    // Lays out one program block: its tick at panel level, then, indented below, the edit and
    // Browse button on one row and the wait tick under them. It captures by reference and is used
    // only within this call.
    auto addProgram = [&](const TPanelTick& tick, std::string_view editName, std::string_view browseName,
                          const TPanelTick& wait) {
        addTick(panel, tick, panel.layout);
        QVBoxLayout* program = IndentedColumn(panel.layout);
        QHBoxLayout* line = AddRow(program);
        addEdit(panel, editName, line);
        auto* browse = new QPushButton("Browse...", panel.owner);
        browse->setObjectName(panel.Name(browseName));
        // Push buttons in a dialog are auto-default unless told otherwise, so Enter could press
        // Browse instead of the dialog's default button.
        browse->setAutoDefault(false);
        line->addWidget(browse);
        addTick(panel, wait, program);
        panel.layout->addSpacing(6);
        return browse;
    };
    TRunPanelButtons buttons;
    buttons.beforeBrowse = addProgram(kRunTicks[0], "RunBeforeEdit", "RunBeforeBrowseButton", kRunTicks[1]);
    buttons.afterBrowse = addProgram(kRunTicks[2], "RunAfterEdit", "RunAfterBrowseButton", kRunTicks[3]);
    return buttons;
}

void BuildDialPanel(const TAdvancedPanel& panel)
{
    AddPanelLabel(panel.owner, panel.Name("DialTextLabel"), "AutoDial:", panel.layout);
    QVBoxLayout* entry = IndentedColumn(panel.layout, 10);
    QLabel* select =
        AddPanelLabel(panel.owner, panel.Name("DialSelectLabel"), "Connect before running the Task:", entry);
    // The list starts empty, because its entries depend on the phonebook and on the stored entry;
    // MakeDialChoices works out such a list.
    QComboBox* list = addCombo(panel, "DialComboBox", {}, entry);
    list->setMinimumWidth(260);
    // The box is resized whenever its contents change, so entries added later still fit, while the
    // minimum width keeps the empty box from collapsing.
    list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    select->setBuddy(list);
    addTick(panel, {"DialDisconnectAfterCheckBox", "Disconnect after running the Task"}, entry);
}

QListWidget* BuildHardwarePanel(const TAdvancedPanel& panel)
{
    QLabel* text = AddPanelLabel(panel.owner, panel.Name("HardwareTextLabel"),
                                 "Skip when the current hardware profile is:", panel.layout);
    auto* list = new QListWidget(panel.owner);
    list->setObjectName(panel.Name("HardwareCheckListBox"));
    list->setMinimumHeight(160);
    // Nothing on Linux keeps hardware profiles: the list stays empty and its
    // skip rule never applies, so it is shown but cannot be used.
    list->setEnabled(false);
    text->setBuddy(list);
    panel.layout->addWidget(list);
    AddPanelNote(panel.owner, panel.Name("HardwareNoteLabel"),
                 "Linux has no hardware profiles, so this list stays empty and never skips a run.", panel.layout);
    return list;
}

void BuildBandwidthPanel(const TAdvancedPanel& panel)
{
    addTick(panel, {"BandwidthUseCheckBox", "Limit maximum data transfer speed"}, panel.layout);
    QVBoxLayout* limit = IndentedColumn(panel.layout);
    QHBoxLayout* line = AddRow(limit);
    AddPanelLabel(panel.owner, panel.Name("BandwidthTransLabel"), "Transfer no more than", line);
    // Zero is outside the range, so lifting the limit is done with the tick above and not with the
    // number.
    addSpin(panel, "BandwidthValueEdit", "BandwidthValueUpDown", line)->setRange(1, 32767);
    addCombo(panel, "BandwidthMeasureComboBox", {"KBits", "MBits"}, line);
    AddPanelLabel(panel.owner, panel.Name("BandwidthPerSecLabel"), "per second", line);
    line->addStretch(1);
    limit->addSpacing(8);
    AddPanelNote(panel.owner, panel.Name("BandwidthTextLabel"),
                 "Here you can set a limit to the maximum data transfer rate, which can be useful with the program "
                 "running in the background, so that the copying does not hog the bandwidth (whether network or "
                 "local bus) and interfere with other applications.",
                 limit);
}

void BuildLogPanel(const TAdvancedPanel& panel)
{
    addTick(panel, kLogTicks[0], panel.layout);
    QVBoxLayout* log = IndentedColumn(panel.layout);
    auto* file = new QGridLayout;
    log->addLayout(file);
    QLabel* fileLabel = AddPanelLabel(panel.owner, panel.Name("LogFileLabel"), "Log file name:");
    // The edit goes into column 1 before its label goes into column 0. The label is made without a
    // layout because a grid needs the explicit row and column given below.
    QLineEdit* name = addEdit(panel, "LogFileNameEdit", GridCell(file, 0, 1));
    name->setText("Vellumkeep.log");
    fileLabel->setBuddy(name);
    file->addWidget(fileLabel, 0, 0);
    QLabel* sizeLabel = AddPanelLabel(panel.owner, panel.Name("LogSizeLabel"), "Maximum log file size:");
    QHBoxLayout* sizeLine = GridCell(file, 1, 1);
    // The size line is kept in a variable because the number box, the KB label and the closing
    // stretch share the one grid cell, in that order.
    sizeLabel->setBuddy(addSpin(panel, "LogMaxLogSizeEdit", "LogMaxLogSizeUpDown", sizeLine));
    file->addWidget(sizeLabel, 1, 0);
    AddPanelLabel(panel.owner, panel.Name("LogSizeKbLabel"), "KB", sizeLine);
    sizeLine->addStretch(1);
    // Spare width goes to the column of the edits, so the labels stay as narrow as their text.
    file->setColumnStretch(1, 1);
    AddPanelNote(panel.owner, panel.Name("LogSizeTextLabel"),
                 "The log file will be reset if it grows larger than the size you specify here. If you set this "
                 "value to 0, Vellumkeep will recycle the log file every time is starts.",
                 log);
    log->addSpacing(6);
    AddPanelLabel(panel.owner, panel.Name("LogIncludeLabel"), "Records to be included in the Log:", log);
    QVBoxLayout* records = IndentedColumn(log, 10);
    // Skips entry 0, which was already added at the top as the enabling tick, and adds the
    // remaining seven in table order.
    for (const TPanelTick& tick : std::span(kLogTicks).subspan(1)) addTick(panel, tick, records);
}

QButtonGroup* BuildPerformancePanel(const TAdvancedPanel& panel)
{
    AddPanelLabel(panel.owner, panel.Name("PerformanceTextLabel"), "Background Process Priority:", panel.layout);
    // The ids follow from the order here, from Idle as 0 through Normal as 3 to Realtime as 6.
    // Moving a line would give a stored number another meaning.
    QButtonGroup* group = addChoices(panel,
                                     {{"PerformanceIdleRadioButton", "Idle (recommended)"},
                                      {"PerformanceLowRadioButton", "Low"},
                                      {"PerformanceBelowRadioButton", "Below Normal"},
                                      {"PerformanceNormalRadioButton", "Normal"},
                                      {"PerformanceAboveNormalRadioButton", "Above Normal"},
                                      {"PerformanceHighRadioButton", "High"},
                                      {"PerformanceRealtimeRadioButton", "Realtime"}},
                                     IndentedColumn(panel.layout, 10));
    panel.layout->addSpacing(8);
    // The note's name has "Task" in front already on the task dialog.
    AddPanelNote(panel.owner, panel.Name(panel.prefix.empty() ? "TaskPerformanceNoteLabel" : "PerformanceNoteLabel"),
                 "Note: Lower priority will make copying slower. Higher priority will make copying faster but you "
                 "will notice some slowdown in other running applications.",
                 panel.layout);
    return group;
}

QButtonGroup* BuildPowerPanel(const TAdvancedPanel& panel)
{
    AddPanelLabel(panel.owner, panel.Name("PowerOptionsLabel"), "Power Management Options:", panel.layout);
    QVBoxLayout* options = IndentedColumn(panel.layout, 10);
    for (const TPanelTick& tick : kPowerTicks) addTick(panel, tick, options);
    panel.layout->addSpacing(8);
    AddPanelNote(panel.owner, panel.Name("PowerBatteryLabel"),
                 "When switching to battery mode, all the running Tasks should:", panel.layout);
    // The order has to match BatteryModeChoice and BatteryModeText: "S" gives 1, which is the
    // Suspend button here, and "A" gives 2, Abort/Stop.
    return addChoices(panel,
                      {{"PowerBatteryContinueRadioButton", "Continue as before"},
                       {"PowerBatterySuspendRadioButton", "Suspend"},
                       {"PowerBatteryAbortRadioButton", "Abort/Stop"}},
                      IndentedColumn(panel.layout, 10));
}

void ChooseInGroup(QButtonGroup* group, int id)
{
    // In an exclusive group, checking this button also clears the one chosen before, so nothing
    // more is needed.
    if (QAbstractButton* button = group->button(id)) {
        button->setChecked(true);
        return;
    }
    // An exclusive group does not let its checked button be unchecked, so the rule is lifted while
    // all are cleared and then restored. Id 7 on the priority group, whose ids end at 6, takes
    // this path and leaves nothing chosen.
    group->setExclusive(false);
    for (QAbstractButton* button : group->buttons()) button->setChecked(false);
    group->setExclusive(true);
}

void FillHardwareList(QListWidget* list, std::string_view skipList, TNameMatch match)
{
    // Old rows go first, so the list can be filled again for another skip list without doubling
    // its rows.
    list->clear();
    for (const THardwareRow& profile : HardwareProfileRows(GetHardwareProfileNames(), skipList, match)) {
        // Constructing the item with the list as parent also appends it, so there is no separate
        // add call.
        auto* item = new QListWidgetItem(QString::fromStdString(profile.name), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(profile.ticked ? Qt::Checked : Qt::Unchecked);
    }
}

// The reverse of FillHardwareList. Only names that have a row can come back: with the single
// profile "A" and the skip list "A,B", the result holds just "A".
std::string HardwareListSkipText(const QListWidget* list)
{
    std::vector<THardwareRow> rows;
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem* item = list->item(i);
        rows.push_back({item->text().toStdString(), item->checkState() == Qt::Checked});
    }
    return HardwareSkipList(rows);
}

void ApplyAdvancedPageRules(QWidget* root, std::string_view page, std::string_view prefix)
{
    TTaskPropStateInput in;
    const QString start = platform::toQString(prefix) + platform::toQString(page);
    // Gathers the ticked buttons of this page under the names the rules know. With prefix "Task"
    // and page "Run", a ticked TaskRunBeforeCheckBox passes the test and is inserted as
    // RunBeforeCheckBox. Buttons of other pages under the same root fail the test, and plain push
    // buttons such as Browse are not checked.
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
        if (button->isChecked() && button->objectName().startsWith(start))
            in.checked.insert(button->objectName().mid(static_cast<qsizetype>(prefix.size())).toStdString());
    // Only the set of ticked names has been filled in; everything else in the input keeps its
    // default.
    const TTaskPropStateResult result = ComputeAdvancedPageState(page, in);
    for (const TTaskPropControlState& state : result.controls) {
        QWidget* control = controlNamed(root, platform::toQString(prefix) + platform::toQString(state.name));
        // The rules may name a control that this root does not hold; such an answer is passed
        // over.
        if (!control) continue;
        // The enabled state is optional: without a value the control keeps the state it has,
        // though it is still painted.
        if (state.enabled) control->setEnabled(*state.enabled);
        PaintControl(control, state.paint);
    }
}
