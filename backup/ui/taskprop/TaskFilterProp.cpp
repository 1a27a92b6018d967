/*
 * Edits one file filter in a dialog whose controls mirror the filter's fields. LoadFromFilter
 * copies the filter into the controls; after that a timer tick copies them back into the same
 * object, so the filter changes while the dialog is open and the bold caption follows. Tables tie
 * control names to member pointers, so loading and storing walk the same lists. EditFilterItem
 * saves a snapshot first, loads the form before running it, and on Cancel stops the timer and
 * reads the snapshot back.
 */
#include "backup/ui/taskprop/TaskFilterProp.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <memory>

#include "backup/model/MainWindowServices.h"
#include "backup/model/SafeRegistry.h"
#include "backup/model/TaskTypesFilters.h"
#include "backup/model/language.h"
#include "backup/model/widgets/TranslateForms.h"
#include "backup/ui/taskprop/DateTimePickers.h"
#include "backup/ui/taskprop/ItemDialogParts.h"
#include "backup/ui/taskprop/TaskProp.h"
#include "backup/ui/taskprop/TaskPropPage.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/widgets/QtWindowHandle.h"

namespace {

// In milliseconds: the controls are copied into the filter about ten times a second.
constexpr int kTimerInterval = 100;

// The panels in the order of the kind combo box.
constexpr std::array<const char*, 5> kKindPanels = {"FileNamePanel", "FolderPanel", "DateTimePanel",
                                                    "AttributesPanel", "SizePanel"};

// The date choices in the order of TDateTimeSelector, with the controls each enables.
struct DateChoice {
    const char* radio;
    std::array<const char*, 3> painted;  // edits and pickers
    std::array<const char*, 1> labels;
};
// The index is the stored selector value: LoadFromFilter indexes with it and TimerTimer casts it
// back, so the order must not change. Rows with fewer than three painted controls leave null
// pointers at the end, which DateTimePanelChange skips.
constexpr std::array<DateChoice, 6> kDateChoices = {{
    {"DateTimeMonthsRadioButton", {"DateTimeMonthsEdit"}, {"DateTimeMonthsLabel"}},
    {"DateTimeDaysRadioButton", {"DateTimeDaysEdit"}, {"DateTimeDaysLabel"}},
    {"DateTimeHoursRadioButton", {"DateTimeHoursEdit"}, {"DateTimeHoursLabel"}},
    {"DateTimeMinutesRadioButton", {"DateTimeMinutesEdit"}, {"DateTimeMinutesLabel"}},
    {"DateTimeDateBetweenRadioButton", {"DateTimePickerDateStart", "DateTimePickerDateEnd"}, {"DateTimeDateAndLabel"}},
    {"DateTimeTimeBetweenRadioButton", {"DateTimePickerTimeStart", "DateTimePickerTimeEnd"}, {"DateTimeTimeAndLabel"}},
}};

// The member pointer lets one loop load and another store all the boxes: `f.*box.field` is the
// flag that belongs to the box.
struct AttributeBox {
    const char* name;
    const char* caption;
    bool TTaskFilterItem::*field;
};
// buildLayout puts the first four above the file system label and the rest below it, so a new
// entry's place in the table decides where it shows.
constexpr std::array<AttributeBox, 6> kAttributeBoxes = {{
    {"AttributesReadOnlyCheckBox", "Read Only", &TTaskFilterItem::atReadOnly},
    {"AttributesArchiveCheckBox", "Archive", &TTaskFilterItem::atArchive},
    {"AttributesHiddenCheckBox", "Hidden", &TTaskFilterItem::atHidden},
    {"AttributesSystemCheckBox", "System", &TTaskFilterItem::atSystem},
    {"AttributesCompressedCheckBox", "Compressed", &TTaskFilterItem::atCompressed},
    {"AttributesEncryptedCheckBox", "Encrypted", &TTaskFilterItem::atEncrypted},
}};

struct CountBox {
    const char* edit;
    const char* upDown;
    std::int32_t TTaskFilterItem::*field;
};
// buildLayout picks these by position: 0 to 3 go with the first four date choices, 4 is the number
// on the size panel.
constexpr std::array<CountBox, 5> kCountBoxes = {{
    {"DateTimeMonthsEdit", "DateTimeMonthsUpDown", &TTaskFilterItem::dtMonths},
    {"DateTimeDaysEdit", "DateTimeDaysUpDown", &TTaskFilterItem::dtDays},
    {"DateTimeHoursEdit", "DateTimeHoursUpDown", &TTaskFilterItem::dtHours},
    {"DateTimeMinutesEdit", "DateTimeMinutesUpDown", &TTaskFilterItem::dtMinutes},
    {"SizeValueEdit", "SizeValueUpDown", &TTaskFilterItem::szValue},
}};

struct PickerField {
    const char* name;
    bool date;  // a date picker; else a time picker
    platform::TDateTime TTaskFilterItem::*field;
};
// Also picked by position: 0 and 1 are the two ends of the date range, 2 and 3 those of the time
// range.
constexpr std::array<PickerField, 4> kPickers = {{
    {"DateTimePickerDateStart", true, &TTaskFilterItem::dtDateBetweenStart},
    {"DateTimePickerDateEnd", true, &TTaskFilterItem::dtDateBetweenEnd},
    {"DateTimePickerTimeStart", false, &TTaskFilterItem::dtTimeBetweenStart},
    {"DateTimePickerTimeEnd", false, &TTaskFilterItem::dtTimeBetweenEnd},
}};

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    if (name) label->setObjectName(QString::fromLatin1(name));
    return label;
}

template <class W>
W* named(W* widget, const char* name)
{
    // The object name is the key by which the rest of the form finds a control, so a name changed
    // here must change in the tables and lookups too.
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QRadioButton* makeRadio(QWidget* parent, QButtonGroup* group, const char* name, const char* caption)
{
    auto* radio = named(new QRadioButton(QString::fromUtf8(caption), parent), name);
    // The group is exclusive by default: checking one button unchecks the others in it.
    group->addButton(radio);
    return radio;
}

QComboBox* makeCombo(QWidget* parent, const char* name, std::initializer_list<const char*> entries)
{
    auto* box = named(new QComboBox(parent), name);
    for (const char* entry : entries) box->addItem(QString::fromUtf8(entry));
    return box;
}

// An edit with its up-down: one number box answering to both names.
QSpinBox* makeCount(QWidget* parent, const CountBox& count)
{
    return MakeCountBox(parent, count.edit, count.upDown);
}

QDateTimeEdit* makePicker(QWidget* parent, const PickerField& picker)
{
    auto* edit = named(new QDateTimeEdit(parent), picker.name);
    if (picker.date)
        SetupDatePicker(edit, QLocale::ShortFormat);
    else
        SetupTimePicker(edit);
    return edit;
}

// A panel headed "3." with its controls in a grid.
QGridLayout* makePanel(QWidget* parent, QVBoxLayout* into, const char* name)
{
    // Only the grid is returned. Callers find the panel by this name and make it the parent of
    // their controls, so that hiding or disabling the panel covers them all.
    auto* panel = named(new QFrame(parent), name);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 4, 0, 0);
    auto* number = new QLabel("3.", panel);
    row->addWidget(number, 0, Qt::AlignTop);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    row->addLayout(grid, 1);
    into->addWidget(panel);
    return grid;
}

void setEnabledNamed(const QDialog& form, const char* name, bool on)
{
    // A name that matches no control is passed over.
    if (auto* widget = form.findChild<QWidget*>(QString::fromLatin1(name))) widget->setEnabled(on);
}

void paintNamed(const QDialog& form, const char* name, bool window)
{
    // Window colour marks a field that is in use, button face one that is not.
    PaintControl(form.findChild<QWidget*>(QString::fromLatin1(name)),
                 window ? TControlPaint::Window : TControlPaint::ButtonFace);
}

}  // namespace

// The form keeps a reference, so the filter must outlive it. The order matters: connectHandlers
// and FormCreate need the controls that buildLayout makes. The timer is already started here, but
// it can't fire until an event loop runs; the caller must call LoadFromFilter before that, or the
// first tick would write the still empty controls over the filter.
TFilterForm::TFilterForm(TTaskFilterItem& filter, QWidget* parent) : QDialog(parent), filter_(filter)
{
    SetupItemDialog(this, "FilterForm", "File Filter Properties", kFilterFormHelpKeyword);
    buildLayout();
    connectHandlers();
    timer_ = StartItemTimer(this, kTimerInterval, [this] { TimerTimer(); });

    FormCreate();
}

void TFilterForm::buildLayout()
{
    auto* layout = new QVBoxLayout(this);

    auto* top = named(new QFrame(this), "TopPanel");
    top->setFrameShape(QFrame::StyledPanel);
    top->setAutoFillBackground(true);
    SetPaletteRole(top, QPalette::Window, QColor(Qt::white));
    auto* topRow = new QHBoxLayout(top);
    QLineEdit* topEdit = MakeTopEdit(top);
    // Stands here until showCaption puts in the filter's own description.
    topEdit->setText("<>");
    SetPaletteRole(topEdit, QPalette::Base, QColor(Qt::white));
    topRow->addWidget(topEdit);
    layout->addWidget(top);

    auto* line = new QHBoxLayout;
    line->addWidget(makeLabel(this, "MainLabel1", "1."));
    // The position of an entry is the stored TFilterType value, so entries can be reworded but not
    // reordered.
    line->addWidget(makeCombo(this, "MainComboBoxIncExcl", {"Include ", "Exclude"}));
    line->addWidget(makeLabel(this, "MainLabel2", "2."));
    // The order must match both TFilterKind and kKindPanels, since the index is used for either.
    line->addWidget(makeCombo(this, "MainComboBoxKind", {"File", "Folder", "Date & Time", "Attributes", "Size"}));
    line->addWidget(makeLabel(this, "MainLabel3", "if"));
    line->addStretch(1);
    layout->addLayout(line);

    // One panel shows at a time, in an area as high as the highest.
    auto* area = named(new QWidget(this), "PanelArea");
    auto* panels = new QVBoxLayout(area);
    panels->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(area, 1);

    // File name.
    {
        QGridLayout* grid = makePanel(this, panels, kKindPanels[0]);
        QWidget* panel = findChild<QWidget*>(kKindPanels[0]);
        auto* group = new QButtonGroup(panel);
        grid->addWidget(makeRadio(panel, group, "FileNameRadioButtonWildcard", "Name matching a wildcard:"), 0, 0, 1, 2);
        grid->addWidget(named(new QLineEdit(panel), "FileNameEditWildcard"), 1, 0, 1, 2);
        grid->addWidget(makeLabel(panel, "FileNameLabel3", "For example: *.doc;*.xls;*.ppt;albert*.*"), 2, 0, 1, 2);
        grid->addWidget(makeRadio(panel, group, "FileNameRadioButtonSingleFile", "Is a single specified file:"), 3, 0,
                        1, 2);
        grid->addWidget(named(new QLineEdit(panel), "FileNameEditSingleFile"), 4, 0);
        grid->addWidget(named(new QPushButton("Browse...", panel), "FileNameButtonBrowse"), 4, 1);
        grid->addWidget(makeLabel(panel, "FileNameLabel4", "For example: \"/home/alice/Documents/budget.ods\""), 5, 0,
                        1, 2);
        grid->addWidget(
            makeLabel(panel, "FileNameLabel5", "Attention: Single specified file should be under Source folder path!"),
            6, 0, 1, 2);
        grid->addWidget(makeLabel(panel, "FileNameLabel6", "NOTE: All file and folder names are case insensitive."), 7,
                        0, 1, 2);
    }
    // Folder.
    {
        QGridLayout* grid = makePanel(this, panels, kKindPanels[1]);
        QWidget* panel = findChild<QWidget*>(kKindPanels[1]);
        auto* group = new QButtonGroup(panel);
        grid->addWidget(makeRadio(panel, group, "FolderRadioButtonContains", "Folder name/path contains:"), 0, 0, 1, 2);
        grid->addWidget(named(new QLineEdit(panel), "FolderEditName"), 1, 0);
        grid->addWidget(named(new QPushButton("Browse...", panel), "FolderBrowseButton"), 1, 1);
        grid->addWidget(makeLabel(panel, "FolderLabel2", "For example: \"Temp\" or \"/home/alice/Projects/build\""), 2,
                        0, 1, 2);
        grid->addWidget(makeRadio(panel, group, "FolderRadioButtonEmpty", "Empty folder (no files inside)"), 3, 0, 1, 2);
        grid->addWidget(makeLabel(panel, "FolderLabel3", "This filter is applied after all other filters."), 4, 0, 1, 2);
        grid->setRowStretch(5, 1);
    }
    // Date and time.
    {
        QGridLayout* grid = makePanel(this, panels, kKindPanels[2]);
        QWidget* panel = findChild<QWidget*>(kKindPanels[2]);
        auto* group = new QButtonGroup(panel);
        grid->addWidget(makeCombo(panel, "DateTimeComboBox", {"Files Modified", "Files Created", "Files Last Accessed"}),
                        0, 0, 1, 2);
        constexpr std::array<const char*, 4> units = {"months", "days", "hours", "minutes"};
        // One index serves three lists, and row 0 is taken by the combo box. For i = 2 that gives
        // "hours", the hours radio button and the hours number box, all in row 3.
        for (std::size_t i = 0; i < units.size(); ++i) {
            const int row = static_cast<int>(i) + 1;
            grid->addWidget(makeRadio(panel, group, kDateChoices[i].radio, "in the last"), row, 0);
            grid->addWidget(makeCount(panel, kCountBoxes[i]), row, 1);
            grid->addWidget(makeLabel(panel, kDateChoices[i].labels[0], units[i]), row, 2);
        }
        grid->addWidget(makeRadio(panel, group, kDateChoices[4].radio, "date between"), 5, 0);
        grid->addWidget(makePicker(panel, kPickers[0]), 5, 1);
        grid->addWidget(makeLabel(panel, kDateChoices[4].labels[0], "and"), 5, 2);
        grid->addWidget(makePicker(panel, kPickers[1]), 5, 3);
        grid->addWidget(makeRadio(panel, group, kDateChoices[5].radio, "time between"), 6, 0);
        grid->addWidget(makePicker(panel, kPickers[2]), 6, 1);
        grid->addWidget(makeLabel(panel, kDateChoices[5].labels[0], "and"), 6, 2);
        grid->addWidget(makePicker(panel, kPickers[3]), 6, 3);
        grid->setColumnStretch(4, 1);
    }
    // Attributes.
    {
        QGridLayout* grid = makePanel(this, panels, kKindPanels[3]);
        QWidget* panel = findChild<QWidget*>(kKindPanels[3]);
        for (std::size_t i = 0; i < 4; ++i)
            grid->addWidget(named(new QCheckBox(kAttributeBoxes[i].caption, panel), kAttributeBoxes[i].name),
                            static_cast<int>(i), 0);
        grid->addWidget(makeLabel(panel, "AttributesNTFSLabel", "Attributes kept by some file systems:"), 4, 0);
        // One row further down than the index, because the label holds row 4: index 4 goes to row
        // 5 and index 5 to row 6.
        for (std::size_t i = 4; i < kAttributeBoxes.size(); ++i)
            grid->addWidget(named(new QCheckBox(kAttributeBoxes[i].caption, panel), kAttributeBoxes[i].name),
                            static_cast<int>(i) + 1, 0);
        grid->setRowStretch(7, 1);
    }
    // Size.
    {
        QGridLayout* grid = makePanel(this, panels, kKindPanels[4]);
        QWidget* panel = findChild<QWidget*>(kKindPanels[4]);
        grid->addWidget(makeCombo(panel, "SizeComboBoxKind", {"less than (<)", "equal to (=)", "greater than (>)"}), 0, 0);
        grid->addWidget(makeCount(panel, kCountBoxes[4]), 0, 1);
        // As with the other combo boxes, the entry's index is what TimerTimer stores, here as
        // TSizeMeasure.
        grid->addWidget(makeCombo(panel, "SizeComboBoxMeasure", {"Bytes", "KBytes", "MBytes"}), 0, 2);
        grid->setColumnStretch(3, 1);
        grid->setRowStretch(1, 1);
    }

    // The area gets the height of the tallest panel, so switching kinds doesn't make the dialog
    // jump. With hints of 120 and 210 pixels the minimum is 210.
    int highest = 0;
    for (const char* name : kKindPanels) highest = std::max(highest, findChild<QWidget*>(name)->sizeHint().height());
    area->setMinimumHeight(highest);
    setMinimumWidth(600);

    layout->addWidget(MakeItemDialogButtons(
        this, {"BottomButtonOK", "OK", "BottomButtonCancel", "Cancel", "BottomButtonHelp", "Help"},
        [this] { TimerTimer(); }, [this] { BottomButtonHelpClick(); }));
}

void TFilterForm::connectHandlers()
{
    // Connected after the entries were added: the first addItem moves the index from -1 to 0,
    // which would otherwise run the handler on a half-built form.
    connect(Control<QComboBox>("MainComboBoxKind"), &QComboBox::currentIndexChanged, this,
            [this] { MainComboBoxKindChange(); });
    // A radio button selected by the code runs its handler as a click does.
    auto onSelect = [this](const char* name, void (TFilterForm::*handler)()) {
        // A change of choice toggles two buttons, one off and one on. Only the one going on calls
        // the handler, and by then the group has already unchecked the other, so the handler sees
        // the final state.
        connect(Control<QRadioButton>(name), &QRadioButton::toggled, this, [this, handler](bool on) {
            if (on) (this->*handler)();
        });
    };
    for (const DateChoice& choice : kDateChoices) onSelect(choice.radio, &TFilterForm::DateTimePanelChange);
    onSelect("FileNameRadioButtonWildcard", &TFilterForm::FileNameRadioButtonClick);
    onSelect("FileNameRadioButtonSingleFile", &TFilterForm::FileNameRadioButtonClick);
    onSelect("FolderRadioButtonContains", &TFilterForm::FolderRadioButtonClick);
    onSelect("FolderRadioButtonEmpty", &TFilterForm::FolderRadioButtonClick);
    connect(Control<QPushButton>("FileNameButtonBrowse"), &QPushButton::clicked, this,
            [this] { FileNameButtonBrowseClick(); });
    connect(Control<QPushButton>("FolderBrowseButton"), &QPushButton::clicked, this,
            [this] { FolderBrowseButtonClick(); });
}

void TFilterForm::FormCreate()
{
    // Comes last in the constructor, when the controls and their texts exist.
    TranslateForms(this);
}

void TFilterForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A show event arrives every time the dialog is shown; the flag lets the activation run only
    // for the first.
    if (!activated_) {
        activated_ = true;
        FormActivate();
    }
}

void TFilterForm::FormActivate()
{
    // Both are called directly because signals alone may not have done it: a combo box already at
    // the right index, or a date group with no button checked, sends none.
    MainComboBoxKindChange();
    DateTimePanelChange();
}

// Fills the controls of all kinds, not just the visible one, since TimerTimer later writes all of
// them back. Setting the radio buttons and the kind also runs their handlers, which only adjust
// how controls look and whether they are enabled; none of them writes to the filter.
void TFilterForm::LoadFromFilter()
{
    const TTaskFilterItem& f = filter_;
    Control<QComboBox>("MainComboBoxIncExcl")->setCurrentIndex(f.FilterType);
    Control<QComboBox>("MainComboBoxKind")->setCurrentIndex(f.FilterKind);
    Control<QRadioButton>(f.fnKind == fnkWildcard ? "FileNameRadioButtonWildcard" : "FileNameRadioButtonSingleFile")
        ->setChecked(true);
    Control<QLineEdit>("FileNameEditWildcard")->setText(QString::fromStdString(f.fnWildcard));
    Control<QLineEdit>("FileNameEditSingleFile")->setText(QString::fromStdString(f.fnSingleFile));
    Control<QRadioButton>(f.frKind == frkContains ? "FolderRadioButtonContains" : "FolderRadioButtonEmpty")
        ->setChecked(true);
    Control<QLineEdit>("FolderEditName")->setText(QString::fromStdString(f.frContains));
    Control<QComboBox>("DateTimeComboBox")->setCurrentIndex(f.dtKind);
    // A selector past the last choice checks no button. TimerTimer then finds none checked and
    // leaves the stored value as it is.
    if (f.dtSelector < kDateChoices.size()) Control<QRadioButton>(kDateChoices[f.dtSelector].radio)->setChecked(true);
    for (const CountBox& count : kCountBoxes) SetSpinValue(Control<QSpinBox>(count.edit), f.*count.field);
    for (const PickerField& picker : kPickers) pickers_.Set(Control<QDateTimeEdit>(picker.name), f.*picker.field);
    for (const AttributeBox& box : kAttributeBoxes) Control<QCheckBox>(box.name)->setChecked(f.*box.field);
    Control<QComboBox>("SizeComboBoxKind")->setCurrentIndex(f.szKind);
    Control<QComboBox>("SizeComboBoxMeasure")->setCurrentIndex(f.szMeasure);
    showCaption();
    // Needed when the kind is 0: the combo box already stands at 0, so setCurrentIndex sends no
    // signal and the panels would not be switched.
    MainComboBoxKindChange();
}

void TFilterForm::MainComboBoxKindChange()
{
    const int kind = Control<QComboBox>("MainComboBoxKind")->currentIndex();
    // Index 2, for example, shows DateTimePanel and hides the other four; with no selection the
    // index is -1 and all are hidden.
    for (std::size_t i = 0; i < kKindPanels.size(); ++i) {
        QWidget* panel = Control<QWidget>(kKindPanels[i]);
        const bool shown = static_cast<int>(i) == kind;
        panel->setVisible(shown);
        // Enabling a panel does not enable children that were disabled on their own, so the states
        // set by the radio button handlers survive a change of kind.
        panel->setEnabled(shown);
    }
}

// Goes over all the choices, not just the new one, because the controls of the choice just left
// must be turned off as well. With no button checked, all of them end up off.
void TFilterForm::DateTimePanelChange()
{
    for (const DateChoice& choice : kDateChoices) {
        const bool on = Control<QRadioButton>(choice.radio)->isChecked();
        for (const char* name : choice.painted) {
            if (!name) continue;
            setEnabledNamed(*this, name, on);
            paintNamed(*this, name, on);
        }
        for (const char* name : choice.labels) setEnabledNamed(*this, name, on);
    }
}

void TFilterForm::FileNameRadioButtonClick()
{
    // One button is enough to ask: the handler runs when either of the two goes on, so if this one
    // is off the single file is chosen.
    const bool wildcard = Control<QRadioButton>("FileNameRadioButtonWildcard")->isChecked();
    paintNamed(*this, "FileNameEditWildcard", wildcard);
    setEnabledNamed(*this, "FileNameLabel3", wildcard);
    paintNamed(*this, "FileNameEditSingleFile", !wildcard);
    for (const char* name : {"FileNameButtonBrowse", "FileNameLabel4", "FileNameLabel5"})
        setEnabledNamed(*this, name, !wildcard);
}

void TFilterForm::FolderRadioButtonClick()
{
    const bool contains = Control<QRadioButton>("FolderRadioButtonContains")->isChecked();
    paintNamed(*this, "FolderEditName", contains);
    setEnabledNamed(*this, "FolderBrowseButton", contains);
    setEnabledNamed(*this, "FolderLabel2", contains);
    // The opposite of the others: this note belongs to the empty folder choice.
    setEnabledNamed(*this, "FolderLabel3", !contains);
}

// The one place where controls are stored in the filter, run by the timer and once more by OK. It
// stores the fields of all kinds, so text typed on one panel is kept when the user switches to
// another. A new field needs its line both here and in LoadFromFilter, or a tick would overwrite
// it or never store it.
void TFilterForm::TimerTimer()
{
    TTaskFilterItem& f = filter_;
    // A combo box without a selection gives -1; the filter then keeps its value instead of taking
    // a number outside the enum. The other combo boxes below are handled alike.
    if (const int type = Control<QComboBox>("MainComboBoxIncExcl")->currentIndex(); type >= 0)
        f.FilterType = static_cast<TFilterType>(type);
    if (const int kind = Control<QComboBox>("MainComboBoxKind")->currentIndex(); kind >= 0)
        f.FilterKind = static_cast<TFilterKind>(kind);
    // Both buttons are asked, so with neither checked the stored kind stays.
    if (Control<QRadioButton>("FileNameRadioButtonWildcard")->isChecked())
        f.fnKind = fnkWildcard;
    else if (Control<QRadioButton>("FileNameRadioButtonSingleFile")->isChecked())
        f.fnKind = fnkSingleFile;
    f.fnWildcard = Control<QLineEdit>("FileNameEditWildcard")->text().toStdString();
    f.fnSingleFile = Control<QLineEdit>("FileNameEditSingleFile")->text().toStdString();
    if (Control<QRadioButton>("FolderRadioButtonContains")->isChecked())
        f.frKind = frkContains;
    else if (Control<QRadioButton>("FolderRadioButtonEmpty")->isChecked())
        f.frKind = frkEmpty;
    f.frContains = Control<QLineEdit>("FolderEditName")->text().toStdString();
    if (const int kind = Control<QComboBox>("DateTimeComboBox")->currentIndex(); kind >= 0)
        f.dtKind = static_cast<TDateTimeKind>(kind);
    for (std::size_t i = 0; i < kDateChoices.size(); ++i) {
        if (Control<QRadioButton>(kDateChoices[i].radio)->isChecked()) {
            f.dtSelector = static_cast<TDateTimeSelector>(i);
            // The group allows one checked button, so the search can end here.
            break;
        }
    }
    for (const CountBox& count : kCountBoxes) f.*count.field = Control<QSpinBox>(count.edit)->value();
    // Goes through the same pickers_ object that LoadFromFilter filled, and hands it the field's
    // present value along with the picker.
    for (const PickerField& picker : kPickers)
        f.*picker.field = pickers_.Value(Control<QDateTimeEdit>(picker.name), f.*picker.field);
    for (const AttributeBox& box : kAttributeBoxes) f.*box.field = Control<QCheckBox>(box.name)->isChecked();
    if (const int kind = Control<QComboBox>("SizeComboBoxKind")->currentIndex(); kind >= 0)
        f.szKind = static_cast<TSizeKind>(kind);
    if (const int measure = Control<QComboBox>("SizeComboBoxMeasure")->currentIndex(); measure >= 0)
        f.szMeasure = static_cast<TSizeMeasure>(measure);

    // Last, because the caption is made from the filter's fields and not from the controls.
    showCaption();
}

void TFilterForm::showCaption()
{
    ShowTopCaption(Control<QLineEdit>("TopEdit"), filter_.GetStrCaption());
}

void TFilterForm::FileNameButtonBrowseClick()
{
    auto* edit = Control<QLineEdit>("FileNameEditSingleFile");
    platform::ui::ChooserRequest request;
    request.kind = platform::ui::ChooserKind::Open;
    request.title = GetLangString("Select file", "strFilterFormSelectFile");
    // "*" rather than "*.*": names without a dot are files here too.
    request.filters = {{"All Files (*.*)", {"*"}}};
    // The chooser is given what is in the edit now, so browsing again begins from the earlier
    // choice.
    request.startPath = edit->text().toStdString();
    request.owner = platform::ui::windowHandle(this);
    const std::vector<std::string> chosen = platform::ui::currentFileChooser()->choose(request);
    // An empty result leaves the edit alone. A chosen path goes only into the edit; the next tick
    // carries it to the filter.
    if (!chosen.empty()) edit->setText(QString::fromStdString(chosen.front()));
}

void TFilterForm::FolderBrowseButtonClick()
{
    auto* edit = Control<QLineEdit>("FolderEditName");
    platform::ui::ChooserRequest request;
    request.kind = platform::ui::ChooserKind::Folder;
    request.title = GetLangString("Browse for folder", "strFilterFormBrowseFolder");
    // The slash is added whatever the edit holds: "/home/alice" becomes "/home/alice/", and an
    // empty edit gives "/".
    request.startPath = edit->text().toStdString() + "/";
    request.owner = platform::ui::windowHandle(this);
    const std::vector<std::string> chosen = platform::ui::currentFileChooser()->choose(request);
    if (!chosen.empty()) edit->setText(QString::fromStdString(chosen.front()));
}

void TFilterForm::BottomButtonHelpClick()
{
    PostHelpKey(this);
}

// Edits the filter in place and returns true only after OK. The snapshot has to be written before
// the form exists, because ticks change the filter long before the user decides.
bool EditFilterItem(TTask*, TTaskFilterItem& filter)
{
    // Cancel reads the filter back from here.
    if (!ReplaceSnapshotKey(kEditFilterKey,
                            [&filter](TSafeRegistry& reg) { return filter.SaveToRegistry(reg, kEditFilterKey); })) {
        // Without a snapshot Cancel would have nothing to go back to, so the dialog isn't opened
        // and the filter stays untouched.
        platform::ui::showMessage(GetLangString("Error", "strError"),
                                  GetLangString("The filter's settings could not be written to the registry, so it "
                                                "cannot be edited now. Please try again later.",
                                                "strFilterFormSnapshotFailed"),
                                  platform::ui::MessageIcon::Error);
        return false;
    }
    // The active modal window, if there is one, becomes the parent, which keeps this dialog in
    // front of it. The unique_ptr still deletes the form on return.
    auto form = std::make_unique<TFilterForm>(filter, QApplication::activeModalWidget());
    form->LoadFromFilter();
    // OK has run a last tick before accepting, so nothing is left to copy here.
    if (form->exec() == QDialog::Accepted) return true;
    // The form still exists at this point. A tick after the reading back would put the cancelled
    // values into the filter again, so the timer stops first.
    form->Timer()->stop();
    TSafeRegistry reg;
    filter.LoadFromRegistry(reg, kEditFilterKey);
    return false;
}
