/*
 * Builds the search pane and turns its controls into search criteria. A click on a radio button or
 * check box runs readControls and then applyEnablingRules, which enables the detail fields and
 * sets the size limits of the preset choices. Search reads the controls again, works out the mask,
 * the specified size and the dates in criteria_, then posts a message to the main window; Cancel
 * only posts its own message. The positions in the button and unit tables matter, as they serve as
 * choice values and list indexes.
 */
#include "recovery/ui/explore/SearchBarView.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <array>
#include <chrono>

#include "platform/core/DateTime.h"
#include "platform/ui/MessageBox.h"
#include "recovery/ui/app/App.h"
#include "recovery/ui/app/AppMessageEvent.h"

namespace recovery::ui {
namespace {

constexpr int kNameEdit = 1062;
constexpr int kFromDate = 1066;
constexpr int kToDate = 1067;
constexpr int kSizeEdit = 1070;
constexpr int kComparatorBox = 1045;
constexpr int kUnitBox = 1089;
constexpr int kDeletedOnlyBox = 1090;
constexpr int kIgnoreFoldersBox = 1091;
constexpr int kSearchButton = 1;
constexpr int kCancelButton = 2;
constexpr int kMaxMask = 1023;

// Control identifiers in the order of the choices: a button's position here becomes its id in the
// button group, and that id is stored as the choice in the criteria.
constexpr std::array kDateButtons{1084, 1085, 1086, 1087, 1088};
constexpr std::array kSizeButtons{1077, 1079, 1080, 1081, 1082};
// Bytes per unit, in the order of the unit list: B, KB, MB, GB.
constexpr std::array<std::int64_t, 4> kUnitFactors{1, 1024, 1048576, 1073741824};
// A day in ticks of 100 nanoseconds: 86400 seconds times 10000000.
constexpr std::uint64_t kTicksPerDay = 864000000000ULL;

// Names the widget by its number, which is how Control() finds it, and returns the same pointer so
// that a creation can be wrapped in the call.
template <class W>
W* named(W* widget, int id)
{
    widget->setObjectName(QString::number(id));
    return widget;
}

QFrame* rule(QWidget* parent, int id)
{
    auto* line = named(new QFrame(parent), id);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

std::uint64_t fileTimeOf(const QDateTime& time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    // Seconds round down for times before 1970 as well, so the remaining fraction is never
    // negative: -1 ms gives second -1 and 999 ms, where plain division would give second 0 and -1
    // ms.
    const qint64 seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    return platform::unixToFileTime(seconds, static_cast<std::uint32_t>((ms - seconds * 1000) * 1000000));
}

std::uint64_t systemNow()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // Counts 100-nanosecond ticks since 1970; the offset then moves them to the file time epoch.
    const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(since);
    return platform::kFileTimeUnixOffset + static_cast<std::uint64_t>(ticks.count());
}

// Posts a message that carries nothing but its id. Without an application or a main window it does
// nothing.
void postToMainWindow(std::uint32_t id)
{
    if (CApp* app = CApp::Current())
        if (QWidget* window = app->MainWindow()) PostAppMessage(window, {.id = id, .wParam = 0, .lParam = 0});
}

}  // namespace

// The controls have to exist before the lists are filled and the rules applied. The rules may
// change criteria_, so its values are written to the controls last.
CSearchBarView::CSearchBarView(QWidget* parent) : QWidget(parent), clock_(systemNow)
{
    setObjectName(QStringLiteral("281"));
    buildControls();

    // Step 2: the comparator and unit lists.
    comparatorBox_->addItems({QStringLiteral(" ="), QStringLiteral(" >"), QStringLiteral(" <")});
    comparatorBox_->setCurrentIndex(0);
    unitBox_->addItems({QStringLiteral(" B "), QStringLiteral(" KB"), QStringLiteral(" MB"), QStringLiteral(" GB")});
    unitBox_->setCurrentIndex(1);
    // Steps 3 and 4: the defaults (criteria_ starts with them), then the controls.
    applyEnablingRules();
    writeControls();
}

void CSearchBarView::buildControls()
{
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(8, 8, 8, 8);

    top->addWidget(new QLabel(tr("All or part of the filename:"), this));
    nameEdit_ = named(new QLineEdit(this), kNameEdit);
    nameEdit_->setMaxLength(kMaxMask);
    top->addWidget(nameEdit_);
    top->addWidget(new QLabel(tr("Hint: Use the '*' and '?' wildcards"), this));
    top->addWidget(rule(this, 1071));

    top->addWidget(new QLabel(tr("When was it modified?"), this));
    // The group keeps the five date buttons exclusive among themselves. Both sets of radio buttons
    // share one parent, so without groups a size choice would uncheck the date choice.
    dateGroup_ = new QButtonGroup(this);
    const std::array dateTexts{tr("Don't remember"), tr("In the past week"), tr("In the past month"),
                               tr("In the past year"), tr("Specify dates")};
    for (std::size_t i = 0; i < dateTexts.size(); ++i) {
        auto* button = named(new QRadioButton(dateTexts[i], this), kDateButtons[i]);
        dateGroup_->addButton(button, static_cast<int>(i));
        top->addWidget(button);
    }
    auto* dates = new QGridLayout;
    dates->setContentsMargins(20, 0, 0, 0);
    const QDate today = QDate::currentDate();
    fromDate_ = named(new QDateEdit(today, this), kFromDate);
    toDate_ = named(new QDateEdit(today, this), kToDate);
    int row = 0;
    for (auto [label, edit] : {std::pair{tr("from"), fromDate_}, std::pair{tr("to"), toDate_}}) {
        edit->setCalendarPopup(true);
        edit->setAlignment(Qt::AlignRight);
        dates->addWidget(new QLabel(label, this), row, 0);
        dates->addWidget(edit, row++, 1);
    }
    dates->setColumnStretch(1, 1);
    top->addLayout(dates);
    top->addWidget(rule(this, 1072));

    top->addWidget(new QLabel(tr("What size is it?"), this));
    sizeGroup_ = new QButtonGroup(this);
    const std::array sizeTexts{tr("Don't remember"), tr("Small (less than 100 KB)"), tr("Medium (less than 1 MB)"),
                               tr("Large (greater than 1 MB)"), tr("Specify size (in KB)")};
    for (std::size_t i = 0; i < sizeTexts.size(); ++i) {
        auto* button = named(new QRadioButton(sizeTexts[i], this), kSizeButtons[i]);
        sizeGroup_->addButton(button, static_cast<int>(i));
        top->addWidget(button);
    }
    auto* size = new QHBoxLayout;
    size->setContentsMargins(20, 0, 0, 0);
    comparatorBox_ = named(new QComboBox(this), kComparatorBox);
    sizeEdit_ = named(new QLineEdit(this), kSizeEdit);
    // Accepts 0 to the largest 32-bit signed integer, which has ten digits, so the text fits the
    // int it is read into.
    sizeEdit_->setValidator(new QIntValidator(0, 2147483647, sizeEdit_));
    sizeEdit_->setMaxLength(10);
    sizeEdit_->setAlignment(Qt::AlignRight);
    unitBox_ = named(new QComboBox(this), kUnitBox);
    size->addWidget(comparatorBox_);
    size->addWidget(sizeEdit_, 1);
    size->addWidget(unitBox_);
    top->addLayout(size);
    top->addWidget(rule(this, 1073));

    deletedOnly_ = named(new QCheckBox(tr("Search for deleted files only"), this), kDeletedOnlyBox);
    ignoreFolders_ = named(new QCheckBox(tr("Ignore folders\n(search for files only)"), this), kIgnoreFoldersBox);
    top->addWidget(deletedOnly_);
    top->addWidget(ignoreFolders_);
    top->addWidget(rule(this, 1074));
    top->addWidget(rule(this, 1075));
    top->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    search_ = named(new QPushButton(tr("Search"), this), kSearchButton);
    search_->setDefault(true);
    search_->setAutoDefault(true);
    cancel_ = named(new QPushButton(tr("Cancel"), this), kCancelButton);
    buttons->addWidget(search_);
    buttons->addWidget(cancel_);
    top->addLayout(buttons);

    // These signals come from user clicks, not from setChecked, so writeControls and the enabling
    // rules can set buttons without starting another round of reading.
    connect(dateGroup_, &QButtonGroup::buttonClicked, this, [this] { onButtonClicked(); });
    connect(sizeGroup_, &QButtonGroup::buttonClicked, this, [this] { onButtonClicked(); });
    connect(deletedOnly_, &QCheckBox::clicked, this, [this] { onButtonClicked(); });
    connect(ignoreFolders_, &QCheckBox::clicked, this, [this] { onButtonClicked(); });
    connect(search_, &QPushButton::clicked, this, [this] { onSearch(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { onCancel(); });
    connect(nameEdit_, &QLineEdit::returnPressed, search_, &QPushButton::click);
    // With a validator set, Return is only reported for an acceptable number, so it starts no
    // search from an empty size field.
    connect(sizeEdit_, &QLineEdit::returnPressed, search_, &QPushButton::click);
}

// Finds a control by its number, or gives null when no child bears it.
QWidget* CSearchBarView::Control(int id) const
{
    return findChild<QWidget*>(QString::number(id));
}

void CSearchBarView::readControls()
{
    // checkedId() is -1 when no button is checked; that counts as choice 0, "Don't remember".
    criteria_.sizeChoice = std::max(0, sizeGroup_->checkedId());
    criteria_.dateChoice = std::max(0, dateGroup_->checkedId());
    bool valid = false;
    const int number = sizeEdit_->text().toInt(&valid);
    // An empty field does not convert. In that case sizeNumber_ keeps its last valid value, and
    // the beep and the focus point the user to the field.
    if (valid)
        sizeNumber_ = number;
    else {
        platform::ui::beep();
        sizeEdit_->setFocus();
    }
    // The boxes are read even after an invalid number, so what they show holds.
    criteria_.deletedOnly = deletedOnly_->isChecked();
    criteria_.ignoreFolders = ignoreFolders_->isChecked();
}

// Brings the enabled state and the preset size limits in line with the choices in criteria_. It
// relies on criteria_ being current, so readControls comes first after a click.
void CSearchBarView::applyEnablingRules()
{
    const bool specifySize = criteria_.sizeChoice == SearchCriteria::kSpecifySize;
    sizeEdit_->setEnabled(specifySize);
    comparatorBox_->setEnabled(specifySize);
    unitBox_->setEnabled(specifySize);
    if (!specifySize) {
        if (criteria_.sizeChoice == SearchCriteria::kAnySize) {
            ignoreFolders_->setEnabled(true);
        } else {
            // A small, medium or large size searches files only. The box is checked along with the
            // criterion, because the next readControls takes its value from the box. Going back to
            // any size enables the box again but leaves it checked.
            criteria_.ignoreFolders = true;
            ignoreFolders_->setChecked(true);
            ignoreFolders_->setEnabled(false);
        }
    }
    const bool specifyDates = criteria_.dateChoice == SearchCriteria::kSpecifyDates;
    fromDate_->setEnabled(specifyDates);
    toDate_->setEnabled(specifyDates);

    // Presets become a limit and a comparator, -1 for less and 1 for greater: small is below
    // 102400 bytes (100 * 1024), large above 1048576. A specified size is left to onSearch, since
    // its number and unit can change without a button click.
    switch (criteria_.sizeChoice) {
    case SearchCriteria::kAnySize:
        criteria_.size = 0;
        break;
    case SearchCriteria::kSmall:
        criteria_.size = 102400;
        criteria_.comparator = -1;
        break;
    case SearchCriteria::kMedium:
        criteria_.size = 1048576;
        criteria_.comparator = -1;
        break;
    case SearchCriteria::kLarge:
        criteria_.size = 1048576;
        criteria_.comparator = 1;
        break;
    default:
        break;
    }
}

void CSearchBarView::writeControls()
{
    if (QAbstractButton* button = dateGroup_->button(criteria_.dateChoice)) button->setChecked(true);
    if (QAbstractButton* button = sizeGroup_->button(criteria_.sizeChoice)) button->setChecked(true);
    sizeEdit_->setText(QString::number(sizeNumber_));
    deletedOnly_->setChecked(criteria_.deletedOnly);
    ignoreFolders_->setChecked(criteria_.ignoreFolders);
}

void CSearchBarView::onButtonClicked()
{
    readControls();
    applyEnablingRules();
}

std::uint64_t CSearchBarView::DayStart(const QDate& day)
{
    return fileTimeOf(day.startOfDay(Qt::LocalTime));
}

// The last tick of the day, so the range includes the whole day. Starting from the next day's
// midnight keeps this right on days of 23 or 25 hours, when clocks change.
std::uint64_t CSearchBarView::DayEnd(const QDate& day)
{
    return fileTimeOf(day.addDays(1).startOfDay(Qt::LocalTime)) - 1;
}

// Completes criteria_ and only then tells the main window to start, as the message itself carries
// no criteria.
void CSearchBarView::onSearch()
{
    // Typing in the size field runs no handler, so the controls are read again here.
    readControls();
    const QString mask = nameEdit_->text();
    criteria_.mask = mask.isEmpty() ? std::string("*") : mask.toStdString();
    if (criteria_.sizeChoice == SearchCriteria::kSpecifySize) {
        // List positions 0, 1 and 2 stand for equal, greater and less, giving 0, 1 and -1.
        criteria_.comparator = comparatorBox_->currentIndex() == 1 ? 1 : comparatorBox_->currentIndex() == 2 ? -1 : 0;
        const int unit = std::clamp(unitBox_->currentIndex(), 0, 3);
        // 5 with MB gives 5 * 1048576 = 5242880 bytes. The product is taken in 64 bits, where even
        // the largest number in GB, about 2.3e18, fits.
        criteria_.size = static_cast<std::int64_t>(sizeNumber_) * kUnitFactors[static_cast<std::size_t>(unit)];
    }
    // The clock is read once, so both ends of a range are measured from the same moment.
    const std::uint64_t now = clock_();
    // Ticks are unsigned: a clock value smaller than the span gives 0 instead of wrapping round to
    // a huge time.
    const auto past = [&](std::uint64_t days) { return now > days * kTicksPerDay ? now - days * kTicksPerDay : 0; };
    switch (criteria_.dateChoice) {
    case SearchCriteria::kPastWeek:
        criteria_.from = past(7), criteria_.to = now;
        break;
    case SearchCriteria::kPastMonth:
        // A month counts as 28 days, exactly four weeks, and a year below as 365 days.
        criteria_.from = past(28), criteria_.to = now;
        break;
    case SearchCriteria::kPastYear:
        criteria_.from = past(365), criteria_.to = now;
        break;
    case SearchCriteria::kSpecifyDates:
        // Both days are included: the same date in both fields covers that day from its first tick
        // to its last.
        criteria_.from = DayStart(fromDate_->date());
        criteria_.to = DayEnd(toDate_->date());
        break;
    default:
        break;
    }
    postToMainWindow(kMsgStartSearch);
}

void CSearchBarView::onCancel()
{
    postToMainWindow(kMsgCloseSearch);
}

}  // namespace recovery::ui
