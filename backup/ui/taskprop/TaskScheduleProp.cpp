/*
 * Builds the dialog that edits one schedule item, and opens it with a way to undo the edit. Tables
 * near the top tie control names to item fields, and the same tables drive creating the controls,
 * filling them from the item and copying them back. The item is edited live: after LoadFromItem
 * has filled the controls, a timer keeps writing them into the caller's item and refreshes the
 * caption. EditScheduleItem therefore saves a registry snapshot before opening the form and reads
 * it back unless the dialog is accepted. Callers can go through a replaceable editor function
 * instead of the dialog.
 */
#include "backup/ui/taskprop/TaskScheduleProp.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "backup/model/SafeRegistry.h"
#include "backup/model/TaskTypesScheduler.h"
#include "backup/model/language.h"
#include "backup/model/widgets/TranslateForms.h"
#include "backup/ui/taskprop/ItemDialogParts.h"
#include "backup/ui/taskprop/TaskProp.h"
#include "backup/ui/taskprop/TaskPropPage.h"
#include "platform/ui/MessageBox.h"

namespace {

using Item = TTaskScheduleItem;

// Milliseconds between two copies of the controls into the item, so about twenty copies a second.
constexpr int kTimerInterval = 50;

// The group boxes in the order of the kind combo box (and of TScheduleKind).
constexpr std::array<const char*, 9> kKindGroups = {
    "MinutellyGroupBox",      "HourlyGroupBox",         "DailyGroupBox",   "WeeklyGroupBox", "MonthlyGroupBox",
    "AtSystemStartupGroupBox", "AtProgramStartupGroupBox", "ShutdownGroupBox", "OnceGroupBox",
};

struct CountBox {
    const char* edit;
    const char* upDown;
    // A pointer to member lets one table row serve both directions: LoadFromItem reads through it
    // and TimerTimer writes through it.
    std::int32_t Item::*field;
};
// A count box made by makeCount must have its row here, because the name of its up-down part comes
// from this table.
constexpr std::array<CountBox, 5> kCountBoxes = {{
    {"MinutellyEdit", "MinutellyUpDown", &Item::MinutellyValue},
    {"HourlyEdit", "HourlyUpDown", &Item::HourlyValue},
    {"AtSystemStartupEdit", "AtSystemStartupUpDown", &Item::AtSystemStartupWaitSecValue},
    {"AtProgramStartupEdit", "AtProgramStartupUpDown", &Item::AtProgramStartupWaitSecValue},
    {"ShutdownEdit", "ShutdownUpDown", &Item::SystemShutdownMaxSec},
}};

// An enumeration field behind a combo box, by its index.
struct ComboField {
    const char* name;
    // The enumeration fields have different types, so one member pointer type can't cover them; a
    // pair of functions working on int hides the difference.
    int (*get)(const Item&);
    void (*set)(Item&, int);
};
template <class E, E Item::*Field>
int getIndex(const Item& item)
{
    return static_cast<int>(item.*Field);
}
// The index is cast straight to the enumeration, so the entries of the combo box must follow the
// enumeration's values from 0 without gaps. A negative index must be filtered out by the caller,
// as TimerTimer does.
template <class E, E Item::*Field>
void setIndex(Item& item, int index)
{
    item.*Field = static_cast<E>(index);
}
// Instantiates both accessors for one field, so a row can't read one field and write another.
template <class E, E Item::*Field>
constexpr ComboField comboField(const char* name)
{
    return {name, getIndex<E, Field>, setIndex<E, Field>};
}
constexpr std::array<ComboField, 5> kComboFields = {{
    comboField<TEveryNumDays, &Item::DailyEveryNumDays>("DailyComboBoxEveryNumDays"),
    comboField<TEveryNumWeeks, &Item::WeeklyEveryNumWeek>("WeeklyComboBoxEveryNumWeek"),
    comboField<TMonthDayNum, &Item::MonthlyEveryNumDay>("MonthlyComboBoxEveryNumDay"),
    comboField<TWhichWeek, &Item::MonthlyWhichDayType>("MonthlyComboBoxWhichDayType"),
    comboField<TWhichWeekDay, &Item::MonthlyWhichDayWeek>("MonthlyComboBoxWhichDayWeek"),
}};

struct FlagBox {
    const char* name;
    const char* caption;
    // The field follows the tick itself; the caption is the text the box is created with, before
    // FormCreate translates the form.
    bool Item::*field;
};
// The order also sets the position on the form, since daysGroup places the boxes by their index.
constexpr std::array<FlagBox, 7> kDailyDays = {{
    {"DailyCheckBoxMondays", "Mondays", &Item::DailyMondays},
    {"DailyCheckBoxTuesdays", "Tuesdays", &Item::DailyTuesdays},
    {"DailyCheckBoxWednesdays", "Wednesdays", &Item::DailyWednesdays},
    {"DailyCheckBoxThursdays", "Thursdays", &Item::DailyThursdays},
    {"DailyCheckBoxFridays", "Fridays", &Item::DailyFridays},
    {"DailyCheckBoxSaturdays", "Saturdays", &Item::DailySaturdays},
    {"DailyCheckBoxSundays", "Sundays", &Item::DailySundays},
}};
constexpr std::array<FlagBox, 7> kWeeklyDays = {{
    {"WeeklyCheckBoxMondays", "Mondays", &Item::WeeklyMondays},
    {"WeeklyCheckBoxTuesdays", "Tuesdays", &Item::WeeklyTuesdays},
    {"WeeklyCheckBoxWednesdays", "Wednesdays", &Item::WeeklyWednesdays},
    {"WeeklyCheckBoxThursdays", "Thursdays", &Item::WeeklyThursdays},
    {"WeeklyCheckBoxFridays", "Fridays", &Item::WeeklyFridays},
    {"WeeklyCheckBoxSaturdays", "Saturdays", &Item::WeeklySaturdays},
    {"WeeklyCheckBoxSundays", "Sundays", &Item::WeeklySundays},
}};
// Calendar order matters for the layout: buildLayout fills columns of four from this index.
constexpr std::array<FlagBox, 12> kMonths = {{
    {"MonthlyCheckBoxJanuary", "January", &Item::MonthlyJanuary},
    {"MonthlyCheckBoxFebruary", "February", &Item::MonthlyFebruary},
    {"MonthlyCheckBoxMarch", "March", &Item::MonthlyMarch},
    {"MonthlyCheckBoxApril", "April", &Item::MonthlyApril},
    {"MonthlyCheckBoxMay", "May", &Item::MonthlyMay},
    {"MonthlyCheckBoxJune", "June", &Item::MonthlyJune},
    {"MonthlyCheckBoxJuly", "July", &Item::MonthlyJuly},
    {"MonthlyCheckBoxAugust", "August", &Item::MonthlyAugust},
    {"MonthlyCheckBoxSeptember", "September", &Item::MonthlySeptember},
    {"MonthlyCheckBoxOctober", "October", &Item::MonthlyOctober},
    {"MonthlyCheckBoxNovember", "November", &Item::MonthlyNovember},
    {"MonthlyCheckBoxDecember", "December", &Item::MonthlyDecember},
}};
// The switches that enable an edit or picker beside them.
constexpr std::array<FlagBox, 7> kSwitches = {{
    {"DailyCheckBoxUseStartTime", "Start time:", &Item::DailyUseStartTime},
    {"WeeklyCheckBoxUseStartTime", "Start time:", &Item::WeeklyUseStartTime},
    {"MonthlyCheckBoxUseStartTime", "Start time:", &Item::MonthlyUseStartTime},
    {"OnceCheckBoxUseTime", "Time:", &Item::OnceUseStartTime},
    {"AtSystemStartupCheckBoxWait", "Wait", &Item::AtSystemStartupWait},
    {"AtProgramStartupCheckBoxWait", "Wait", &Item::AtProgramStartupWait},
    {"ShutdownCheckBoxAllowMax", "Allow a maximum of", &Item::SystemShutdownLimitExecTime},
}};

// Times and dates share one field type, so the date of a single run sits in the same table as the
// start times.
struct PickerField {
    const char* name;
    platform::TDateTime Item::*field;
};
constexpr std::array<PickerField, 5> kPickers = {{
    {"DailyDateTimePickerStartTime", &Item::DailyStartTime},
    {"WeeklyDateTimePickerStartTime", &Item::WeeklyStartTime},
    {"MonthlyDateTimePickerStartTime", &Item::MonthlyStartTime},
    {"OnceDateTimePickerTime", &Item::OnceStartTime},
    {"OnceDateTimePickerDate", &Item::OnceRunDate},
}};

// Returns the widget with its own type, so naming can be nested in a call that creates or adds it.
// The object name is the key by which Control finds the widget later.
template <class W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QLabel* makeLabel(QWidget* parent, const char* name, const char* text)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    // A null name leaves the label without an object name.
    if (name) label->setObjectName(QString::fromLatin1(name));
    return label;
}

// "1-st", "2-nd", "3-rd", then "-th" (also "21-th" ... "31-th").
QStringList ordinals(int count)
{
    QStringList texts;
    // Entry n lands at index n - 1, so "3-rd" is index 2, and it is this index that the combo
    // fields store. A count of 0 gives an empty list.
    for (int n = 1; n <= count; ++n)
        texts << QString::number(n) + (n == 1 ? "-st" : n == 2 ? "-nd" : n == 3 ? "-rd" : "-th");
    return texts;
}

QComboBox* makeCombo(QWidget* parent, const char* name, const QStringList& entries)
{
    auto* box = named(new QComboBox(parent), name);
    // Adding entries to an empty combo box selects the first one and signals the change; nothing
    // reacts yet, because connectHandlers runs after the whole layout is built.
    box->addItems(entries);
    return box;
}

QSpinBox* makeCount(QWidget* parent, const char* editName)
{
    // Compares the texts, not the pointers, as equal literals need not share an address. The name
    // must be in the table, since the result is used without a test for the end.
    const auto it = std::find_if(kCountBoxes.begin(), kCountBoxes.end(),
                                 [&](const CountBox& c) { return std::string_view(c.edit) == editName; });
    return MakeCountBox(parent, it->edit, it->upDown);
}

QCheckBox* makeFlag(QWidget* parent, const FlagBox& flag)
{
    return named(new QCheckBox(QString::fromUtf8(flag.caption), parent), flag.name);
}

// The name must be one of kSwitches: the found row is dereferenced directly.
const FlagBox& switchNamed(std::string_view name)
{
    return *std::find_if(kSwitches.begin(), kSwitches.end(), [&](const FlagBox& f) { return f.name == name; });
}

QDateTimeEdit* makeTimePicker(QWidget* parent, const char* name)
{
    auto* picker = named(new QDateTimeEdit(parent), name);
    SetupTimePicker(picker);
    return picker;
}

// The groups are stacked in one column; MainScheduleKindComboBoxChange then shows the one that
// fits the chosen kind.
QGroupBox* makeGroup(QWidget* parent, QVBoxLayout* into, const char* name)
{
    auto* group = named(new QGroupBox(parent), name);
    into->addWidget(group);
    return group;
}

// "Every" [count] "unit" on one line.
void everyCountRow(QGroupBox* group, const char* labelName, const char* edit, const char* unitName, const char* unit)
{
    auto* row = new QHBoxLayout(group);
    row->addWidget(makeLabel(group, labelName, "Every"));
    row->addWidget(makeCount(group, edit));
    row->addWidget(makeLabel(group, unitName, unit));
    row->addStretch(1);
}

// A switch, the count it governs and the label after it, on one line.
void switchCountRow(QGroupBox* group, const char* switchName, const char* edit, const char* labelName,
                    const char* label)
{
    // The row sits in a column with a stretch below it, which keeps the line at the top of the
    // group when the area is higher than the line needs.
    auto* column = new QVBoxLayout(group);
    auto* row = new QHBoxLayout;
    row->addWidget(makeFlag(group, switchNamed(switchName)));
    row->addWidget(makeCount(group, edit));
    row->addWidget(makeLabel(group, labelName, label));
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
}

// "Every" [combo] "unit on:", the seven weekdays and the start time.
void daysGroup(QGroupBox* group, const char* prefix, const char* combo, int count, const char* unit,
               const std::array<FlagBox, 7>& days, const char* useStart, const char* picker)
{
    auto* grid = new QGridLayout(group);
    // Label names are put together from the prefix: "Daily" gives DailyLabel1 and DailyLabel2.
    const std::string p(prefix);
    grid->addWidget(makeLabel(group, (p + "Label1").c_str(), "Every"), 0, 0);
    grid->addWidget(makeCombo(group, combo, ordinals(count)), 0, 1);
    grid->addWidget(makeLabel(group, (p + "Label2").c_str(), unit), 0, 2, 1, 2);
    // Fills downwards, four boxes to a column, starting at row 1 and column 1. Thursday (index 3)
    // goes to row 4, column 1, and Friday (index 4) to row 1, column 2. Rows 1 to 4 are thus
    // taken, and the start time goes to row 5.
    for (std::size_t i = 0; i < days.size(); ++i)
        grid->addWidget(makeFlag(group, days[i]), 1 + static_cast<int>(i % 4), 1 + static_cast<int>(i / 4));
    grid->addWidget(makeFlag(group, switchNamed(useStart)), 5, 1);
    grid->addWidget(makeTimePicker(group, picker), 5, 2);
    grid->setColumnStretch(4, 1);
}

}  // namespace

// The form works on the caller's item itself, so the item must outlive the form. The controls are
// created before the handlers are connected, since connecting looks them up by name. The item's
// values are not loaded here: the caller must run LoadFromItem before exec, or the first tick
// would write the controls' initial values into the item.
TScheduleForm::TScheduleForm(TTaskScheduleItem& item, QWidget* parent) : QDialog(parent), item_(item)
{
    SetupItemDialog(this, "ScheduleForm", "Schedule Properties", kScheduleFormHelpKeyword);
    buildLayout();
    connectHandlers();
    timer_ = StartItemTimer(this, kTimerInterval, [this] { TimerTimer(); });

    FormCreate();
}

void TScheduleForm::buildLayout()
{
    auto* layout = new QVBoxLayout(this);

    auto* line = new QHBoxLayout;
    line->addWidget(makeLabel(this, "MainScheduleLabel", "Schedule the Task to run:"));
    // The entries must keep the order of kKindGroups and TScheduleKind, because the index is used
    // for both: "Within Weeks" is index 3, which shows WeeklyGroupBox and is stored as kind 3.
    line->addWidget(makeCombo(this, "MainScheduleKindComboBox",
                              {"Within Minutes", "Within Hours", "Within Days", "Within Weeks", "Within Months",
                               "At System Startup", "At Program Startup", "At System Shutdown", "Once"}),
                    1);
    layout->addLayout(line);

    QLineEdit* topEdit = MakeTopEdit(this);
    // The window colour as background sets the line apart from the editable fields; it shows the
    // item's caption, which TimerTimer writes.
    SetPaletteRole(topEdit, QPalette::Base, palette().color(QPalette::Window));
    layout->addWidget(topEdit);

    // One group shows at a time, in an area as high as the highest.
    auto* area = named(new QWidget(this), "GroupArea");
    auto* groups = new QVBoxLayout(area);
    groups->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(area, 1);

    everyCountRow(makeGroup(area, groups, kKindGroups[0]), "MinutellyLabel1", "MinutellyEdit", "MinutellyLabel2",
                  "minute(s)");
    everyCountRow(makeGroup(area, groups, kKindGroups[1]), "HourlyLabel1", "HourlyEdit", "HourlyLabel2", "hour(s)");
    daysGroup(makeGroup(area, groups, kKindGroups[2]), "Daily", "DailyComboBoxEveryNumDays", 14, "day(s) on:",
              kDailyDays, "DailyCheckBoxUseStartTime", "DailyDateTimePickerStartTime");
    daysGroup(makeGroup(area, groups, kKindGroups[3]), "Weekly", "WeeklyComboBoxEveryNumWeek", 10, "week(s) on:",
              kWeeklyDays, "WeeklyCheckBoxUseStartTime", "WeeklyDateTimePickerStartTime");
    {
        QGroupBox* group = makeGroup(area, groups, kKindGroups[4]);
        auto* grid = new QGridLayout(group);
        // Makes the two choices exclude each other, so ticking one unticks the other.
        auto* radios = new QButtonGroup(group);
        auto* everyDay = named(new QRadioButton("Every", group), "MonthlyRadioButtonEveryNumDay");
        auto* whichDay = named(new QRadioButton("Every", group), "MonthlyRadioButtonWhichDay");
        radios->addButton(everyDay);
        radios->addButton(whichDay);
        auto* dayRow = new QHBoxLayout;
        dayRow->addWidget(everyDay);
        dayRow->addWidget(makeCombo(group, "MonthlyComboBoxEveryNumDay", ordinals(31)));
        dayRow->addWidget(makeLabel(group, "MonthlyDayOfMonthLabel", "day of the month(s)"));
        dayRow->addStretch(1);
        grid->addLayout(dayRow, 0, 0, 1, 4);
        auto* whichRow = new QHBoxLayout;
        whichRow->addWidget(whichDay);
        whichRow->addWidget(
            makeCombo(group, "MonthlyComboBoxWhichDayType", {"first", "second", "third", "fourth", "last"}));
        whichRow->addWidget(makeCombo(group, "MonthlyComboBoxWhichDayWeek",
                                      {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"}));
        whichRow->addWidget(makeLabel(group, "MonthlyOfMonthLabel", "of the month(s)"));
        whichRow->addStretch(1);
        grid->addLayout(whichRow, 1, 0, 1, 4);
        // Four months to a column from row 2 on: June (index 5) goes to row 3, column 1. The last
        // month in each column is in row 5, which leaves row 6 for the start time.
        for (std::size_t i = 0; i < kMonths.size(); ++i)
            grid->addWidget(makeFlag(group, kMonths[i]), 2 + static_cast<int>(i % 4), static_cast<int>(i / 4));
        grid->addWidget(makeFlag(group, switchNamed("MonthlyCheckBoxUseStartTime")), 6, 0);
        grid->addWidget(makeTimePicker(group, "MonthlyDateTimePickerStartTime"), 6, 1);
        grid->setColumnStretch(3, 1);
    }
    switchCountRow(makeGroup(area, groups, kKindGroups[5]), "AtSystemStartupCheckBoxWait", "AtSystemStartupEdit",
                   "AtSystemStartupSecondsLabel", "seconds before starting");
    switchCountRow(makeGroup(area, groups, kKindGroups[6]), "AtProgramStartupCheckBoxWait", "AtProgramStartupEdit",
                   "AtProgramStartupSecondsLabel", "seconds before starting");
    switchCountRow(makeGroup(area, groups, kKindGroups[7]), "ShutdownCheckBoxAllowMax", "ShutdownEdit",
                   "ShutdownSecondsLabel", "seconds of Task activity, then terminate ");
    {
        QGroupBox* group = makeGroup(area, groups, kKindGroups[8]);
        auto* grid = new QGridLayout(group);
        grid->addWidget(makeLabel(group, "OnceLabel1", "Run once on:"), 0, 0, 1, 2);
        grid->addWidget(makeLabel(group, "OnceLabel2", "Date:"), 1, 0);
        auto* date = named(new QDateTimeEdit(group), "OnceDateTimePickerDate");
        SetupDatePicker(date, QLocale::LongFormat);
        grid->addWidget(date, 1, 1);
        grid->addWidget(makeFlag(group, switchNamed("OnceCheckBoxUseTime")), 2, 0);
        grid->addWidget(makeTimePicker(group, "OnceDateTimePickerTime"), 2, 1);
        grid->setColumnStretch(2, 1);
        grid->setRowStretch(3, 1);
    }

    // Takes the largest height any group asks for as the minimum of the area, so the dialog need
    // not grow when another kind is chosen.
    int highest = 0;
    for (const char* name : kKindGroups) highest = std::max(highest, Control<QWidget>(name)->sizeHint().height());
    area->setMinimumHeight(highest);
    setMinimumWidth(600);

    // The first callback copies the controls once more, so a change made since the last tick still
    // reaches the item.
    layout->addWidget(MakeItemDialogButtons(this, {"OKButton", "&OK", "CancelButton", "&Cancel", "HelpButton", "&Help"},
                                            [this] { TimerTimer(); }, [this] { HelpButtonClick(); }));
}

void TScheduleForm::connectHandlers()
{
    connect(Control<QComboBox>("MainScheduleKindComboBox"), &QComboBox::currentIndexChanged, this,
            [this] { MainScheduleKindComboBoxChange(); });
    // A radio button selected by the code runs its handler as a click does.
    for (const char* name : {"MonthlyRadioButtonEveryNumDay", "MonthlyRadioButtonWhichDay"})
        connect(Control<QRadioButton>(name), &QRadioButton::toggled, this, [this](bool on) {
            // Switching the pair toggles both buttons, one off and one on; reacting to the one
            // going on runs the handler once per switch.
            if (on) MonthlyRadioButtonClick();
        });
    // These are tied to clicked, which setChecked does not emit; LoadFromItem therefore calls the
    // handlers itself after ticking the boxes.
    const std::pair<const char*, void (TScheduleForm::*)()> switches[] = {
        {"DailyCheckBoxUseStartTime", &TScheduleForm::DailyCheckBoxUseStartTimeClick},
        {"WeeklyCheckBoxUseStartTime", &TScheduleForm::WeeklyCheckBoxUseStartTimeClick},
        {"MonthlyCheckBoxUseStartTime", &TScheduleForm::MonthlyCheckBoxUseStartTimeClick},
        {"OnceCheckBoxUseTime", &TScheduleForm::OnceCheckBoxUseTimeClick},
        {"AtSystemStartupCheckBoxWait", &TScheduleForm::AtSystemStartupCheckBoxWaitClick},
        {"AtProgramStartupCheckBoxWait", &TScheduleForm::AtProgramStartupCheckBoxWaitClick},
        {"ShutdownCheckBoxAllowMax", &TScheduleForm::ShutdownCheckBoxAllowMaxClick},
    };
    // The lambda keeps its own copy of the member pointer, as the array is gone by the time of a
    // click.
    for (const auto& [name, handler] : switches)
        connect(Control<QCheckBox>(name), &QCheckBox::clicked, this, [this, handler = handler] { (this->*handler)(); });
}

void TScheduleForm::FormCreate()
{
    TranslateForms(this);
}

// Fills the controls from the item and then brings the enabled states in line. Run it before the
// event loop starts, so that no tick copies half-filled controls back.
void TScheduleForm::LoadFromItem()
{
    const Item& item = item_;
    Control<QComboBox>("MainScheduleKindComboBox")->setCurrentIndex(static_cast<int>(item.Kind));
    for (const CountBox& count : kCountBoxes) SetSpinValue(Control<QSpinBox>(count.edit), item.*count.field);
    for (const ComboField& combo : kComboFields) Control<QComboBox>(combo.name)->setCurrentIndex(combo.get(item));
    // Neither button is ticked on a new form, so this sets off toggled and through it
    // MonthlyRadioButtonClick. That is why the calls at the end leave that handler out.
    Control<QRadioButton>(item.MonthlyKind == mkEveryDay ? "MonthlyRadioButtonEveryNumDay" : "MonthlyRadioButtonWhichDay")
        ->setChecked(true);
    for (const auto* flags : {&kDailyDays, &kWeeklyDays})
        for (const FlagBox& flag : *flags) Control<QCheckBox>(flag.name)->setChecked(item.*flag.field);
    for (const FlagBox& flag : kMonths) Control<QCheckBox>(flag.name)->setChecked(item.*flag.field);
    for (const FlagBox& flag : kSwitches) Control<QCheckBox>(flag.name)->setChecked(item.*flag.field);
    // The pickers are filled through pickers_ and read back through it in TimerTimer, so a picker
    // set directly would bypass it.
    for (const PickerField& picker : kPickers) pickers_.Set(Control<QDateTimeEdit>(picker.name), item.*picker.field);

    // Called even though the combo box is connected: setting the index it already has, such as
    // kind 0 on a new form, signals nothing, and the groups would all stay visible.
    MainScheduleKindComboBoxChange();
    DailyCheckBoxUseStartTimeClick();
    WeeklyCheckBoxUseStartTimeClick();
    MonthlyCheckBoxUseStartTimeClick();
    OnceCheckBoxUseTimeClick();
    AtSystemStartupCheckBoxWaitClick();
    AtProgramStartupCheckBoxWaitClick();
    ShutdownCheckBoxAllowMaxClick();
}

void TScheduleForm::MainScheduleKindComboBoxChange()
{
    const int kind = Control<QComboBox>("MainScheduleKindComboBox")->currentIndex();
    // With no kind chosen the index is -1, which matches no group, so all of them are hidden.
    for (std::size_t i = 0; i < kKindGroups.size(); ++i) Control<QWidget>(kKindGroups[i])->setVisible(static_cast<int>(i) == kind);
}

// Copies the controls of all the kinds into the item, not just those of the visible group, so
// values entered for one kind survive a switch to another. It runs on each tick and once more from
// the dialog's buttons.
void TScheduleForm::TimerTimer()
{
    Item& item = item_;
    // An index of -1 means nothing is chosen; the item then keeps its kind instead of receiving a
    // value outside the enumeration. The combo fields below are guarded in the same way.
    if (const int kind = Control<QComboBox>("MainScheduleKindComboBox")->currentIndex(); kind >= 0)
        item.Kind = static_cast<TScheduleKind>(kind);
    for (const CountBox& count : kCountBoxes) item.*count.field = Control<QSpinBox>(count.edit)->value();
    for (const ComboField& combo : kComboFields)
        if (const int index = Control<QComboBox>(combo.name)->currentIndex(); index >= 0) combo.set(item, index);
    // If neither button is ticked, the monthly kind stays as it was.
    if (Control<QRadioButton>("MonthlyRadioButtonEveryNumDay")->isChecked())
        item.MonthlyKind = mkEveryDay;
    else if (Control<QRadioButton>("MonthlyRadioButtonWhichDay")->isChecked())
        item.MonthlyKind = mkWhichDay;
    for (const auto* flags : {&kDailyDays, &kWeeklyDays})
        for (const FlagBox& flag : *flags) item.*flag.field = Control<QCheckBox>(flag.name)->isChecked();
    for (const FlagBox& flag : kMonths) item.*flag.field = Control<QCheckBox>(flag.name)->isChecked();
    for (const FlagBox& flag : kSwitches) item.*flag.field = Control<QCheckBox>(flag.name)->isChecked();
    // The field's present value is handed over together with the picker, so pickers_ has both when
    // it works out the new one.
    for (const PickerField& picker : kPickers)
        item.*picker.field = pickers_.Value(Control<QDateTimeEdit>(picker.name), item.*picker.field);

    // Comes last, so that the caption is made from the values just copied.
    ShowTopCaption(Control<QLineEdit>("TopEdit"), item.GetStrCaption());
}

// Switches two groups of controls together: the painted ones also change their background, to the
// window colour when enabled and to the button face when not, while the plain ones, such as
// labels, are just enabled or disabled.
void TScheduleForm::enableControls(std::initializer_list<const char*> painted, std::initializer_list<const char*> plain,
                                   bool on)
{
    for (const char* name : painted) {
        auto* control = Control<QWidget>(name);
        control->setEnabled(on);
        PaintControl(control, on ? TControlPaint::Window : TControlPaint::ButtonFace);
    }
    for (const char* name : plain) Control<QWidget>(name)->setEnabled(on);
}

void TScheduleForm::MonthlyRadioButtonClick()
{
    // One button decides for both halves: the day-number controls get its state and the weekday
    // controls the opposite, so exactly one half is enabled.
    const bool dayNumber = Control<QRadioButton>("MonthlyRadioButtonEveryNumDay")->isChecked();
    enableControls({"MonthlyComboBoxEveryNumDay"}, {"MonthlyDayOfMonthLabel"}, dayNumber);
    enableControls({"MonthlyComboBoxWhichDayType", "MonthlyComboBoxWhichDayWeek"}, {"MonthlyOfMonthLabel"}, !dayNumber);
}

// A disabled picker keeps its value, and TimerTimer goes on copying it, so a time is not lost when
// the box is unticked and ticked again.
void TScheduleForm::DailyCheckBoxUseStartTimeClick()
{
    enableControls({"DailyDateTimePickerStartTime"}, {}, Control<QCheckBox>("DailyCheckBoxUseStartTime")->isChecked());
}

void TScheduleForm::WeeklyCheckBoxUseStartTimeClick()
{
    enableControls({"WeeklyDateTimePickerStartTime"}, {},
                   Control<QCheckBox>("WeeklyCheckBoxUseStartTime")->isChecked());
}

void TScheduleForm::MonthlyCheckBoxUseStartTimeClick()
{
    enableControls({"MonthlyDateTimePickerStartTime"}, {},
                   Control<QCheckBox>("MonthlyCheckBoxUseStartTime")->isChecked());
}

// Affects the time alone; the date picker stays enabled whatever the tick.
void TScheduleForm::OnceCheckBoxUseTimeClick()
{
    enableControls({"OnceDateTimePickerTime"}, {}, Control<QCheckBox>("OnceCheckBoxUseTime")->isChecked());
}

// The label after the count is disabled with it but not painted, since it has no editable
// background.
void TScheduleForm::AtSystemStartupCheckBoxWaitClick()
{
    enableControls({"AtSystemStartupEdit"}, {"AtSystemStartupSecondsLabel"},
                   Control<QCheckBox>("AtSystemStartupCheckBoxWait")->isChecked());
}

void TScheduleForm::AtProgramStartupCheckBoxWaitClick()
{
    enableControls({"AtProgramStartupEdit"}, {"AtProgramStartupSecondsLabel"},
                   Control<QCheckBox>("AtProgramStartupCheckBoxWait")->isChecked());
}

void TScheduleForm::ShutdownCheckBoxAllowMaxClick()
{
    enableControls({"ShutdownEdit"}, {"ShutdownSecondsLabel"}, Control<QCheckBox>("ShutdownCheckBoxAllowMax")->isChecked());
}

void TScheduleForm::HelpButtonClick()
{
    PostHelpKey(this);
}

// ---- Opening ----

namespace {

TScheduleItemEditor& installedEditor()
{
    // Created on first use, so an editor can be installed even while other static objects are
    // still being set up. It starts out empty.
    static TScheduleItemEditor editor;
    return editor;
}

}  // namespace

// Returns true when the dialog was accepted; the item then already holds the new values. On false
// the edit was cancelled or could not start.
bool EditScheduleItem(TTaskScheduleItem& item)
{
    // Cancel reads the item back from here; a snapshot that is not whole
    // would load another item's values into this one.
    if (!ReplaceSnapshotKey(kEditScheduleKey,
                            [&item](TSafeRegistry& reg) { return item.SaveToRegistry(reg, kEditScheduleKey); })) {
        platform::ui::showMessage(GetLangString("Error", "strError"),
                                  GetLangString("The schedule's settings could not be written to the registry, so it "
                                                "cannot be edited now. Please try again later.",
                                                "strScheduleFormSnapshotFailed"),
                                  platform::ui::MessageIcon::Error);
        // The form has not been created yet, so the item is unchanged.
        return false;
    }
    // The parent is the modal dialog open at the moment, which keeps this form in front of it;
    // without one the form has no parent.
    auto form = std::make_unique<TScheduleForm>(item, QApplication::activeModalWidget());
    form->LoadFromItem();
    if (form->exec() == QDialog::Accepted) return true;
    // The form lives until the function returns and still shows the rejected values, so its timer
    // is stopped before the item is restored; a later tick would write them back.
    form->Timer()->stop();
    TSafeRegistry reg;
    item.LoadFromRegistry(reg, kEditScheduleKey);
    return false;
}

// Hands back the editor that was installed before, so a caller can put it back afterwards.
// Installing an empty one brings back the built-in dialog.
TScheduleItemEditor InstallScheduleItemEditor(TScheduleItemEditor editor)
{
    return std::exchange(installedEditor(), std::move(editor));
}

bool EditScheduleItemThroughEditor(TTaskScheduleItem& item)
{
    // An empty editor tests as false, and the call falls through to the dialog. The result of an
    // installed editor is passed on as it is, so it should keep to the same meaning: true for an
    // accepted edit.
    if (const TScheduleItemEditor& editor = installedEditor()) return editor(item);
    return EditScheduleItem(item);
}
