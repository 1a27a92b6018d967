/*
 * Builds a form for one trigger and turns its fields back into a TriggerSchedule. The constructor
 * fills the widgets from the initial schedule and connects the signals; after that, a change of
 * kind or of a weekday box runs updateFields, which shows the rows the kind needs and sets the OK
 * button. The caller runs the dialog and reads schedule() once it is accepted.
 */
#include "platform/scheduler/widgets/TriggerEditDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace platform::scheduler {
namespace {

// Index 0 is Monday, matching bit 0 of the weekday mask; the labels also go untranslated into the
// object names.
constexpr std::array<const char*, 7> kDayLabels = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

}  // namespace

TriggerEditDialog::TriggerEditDialog(const TriggerSchedule& initial, QWidget* parent) : QDialog(parent)
{
    setObjectName("TriggerEditDialog");
    setWindowTitle(tr("Trigger"));

    kind_ = new QComboBox(this);
    kind_->setObjectName("KindBox");
    kind_->addItem(tr("Once"), static_cast<int>(TriggerKind::Once));
    kind_->addItem(tr("Daily"), static_cast<int>(TriggerKind::Daily));
    kind_->addItem(tr("Weekly"), static_cast<int>(TriggerKind::Weekly));
    kind_->addItem(tr("Monthly"), static_cast<int>(TriggerKind::Monthly));
    kind_->addItem(tr("At log-on"), static_cast<int>(TriggerKind::AtLogOn));
    kind_->setCurrentIndex(kind_->findData(static_cast<int>(initial.kind)));

    date_ = new QDateEdit(QDate(initial.year, initial.month, initial.day), this);
    date_->setObjectName("DateEdit");
    date_->setCalendarPopup(true);
    date_->setDisplayFormat("yyyy-MM-dd");
    date_->setMinimumDate(QDate(1970, 1, 1));

    time_ = new QTimeEdit(QTime(initial.hour, initial.minute), this);
    time_->setObjectName("TimeEdit");
    time_->setDisplayFormat("HH:mm");

    dayRow_ = new QWidget(this);
    auto* dayLayout = new QHBoxLayout(dayRow_);
    dayLayout->setContentsMargins(0, 0, 0, 0);
    for (std::size_t i = 0; i < days_.size(); ++i) {
        days_[i] = new QCheckBox(tr(kDayLabels[i]), dayRow_);
        days_[i]->setObjectName(QString("Day") + kDayLabels[i]);
        // Bit i stands for day i, so a mask of 21 (1 + 4 + 16) ticks Mon, Wed and Fri. The box is
        // set before its signal is connected, because updateFields uses form_ and buttons_, which
        // are still null here.
        days_[i]->setChecked(initial.weekdays & (1u << i));
        dayLayout->addWidget(days_[i]);
        connect(days_[i], &QCheckBox::toggled, this, &TriggerEditDialog::updateFields);
    }

    dayOfMonth_ = new QSpinBox(this);
    dayOfMonth_->setObjectName("DayOfMonthSpin");
    dayOfMonth_->setRange(1, 31);
    dayOfMonth_->setValue(initial.dayOfMonth);

    delay_ = new QSpinBox(this);
    delay_->setObjectName("DelaySpin");
    // The limit is 10080 minutes, one week. The range must come before the value: a spin box stops
    // at 99 by default, so a delay of 120 would be cut to 99.
    delay_->setRange(0, 7 * 24 * 60);
    delay_->setSuffix(tr(" min"));
    delay_->setValue(initial.delayMinutes);

    form_ = new QFormLayout;
    form_->addRow(tr("&Start:"), kind_);
    form_->addRow(tr("&Date:"), date_);
    form_->addRow(tr("&Days:"), dayRow_);
    form_->addRow(tr("Day of the &month:"), dayOfMonth_);
    form_->addRow(tr("&Time:"), time_);
    form_->addRow(tr("De&lay after log-on:"), delay_);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form_);
    layout->addWidget(buttons_);

    connect(kind_, &QComboBox::currentIndexChanged, this, &TriggerEditDialog::updateFields);
    // The signals report only later changes, so the first layout and OK state need this direct
    // call.
    updateFields();
}

// Fills in the hidden fields as well as the visible ones, so the result may carry a date or day
// mask that its kind does not show.
TriggerSchedule TriggerEditDialog::schedule() const
{
    TriggerSchedule s;
    s.kind = static_cast<TriggerKind>(kind_->currentData().toInt());
    const QDate date = date_->date();
    s.year = date.year();
    s.month = date.month();
    s.day = date.day();
    s.hour = time_->time().hour();
    s.minute = time_->time().minute();
    for (std::size_t i = 0; i < days_.size(); ++i)
        if (days_[i]->isChecked()) s.weekdays |= 1u << i;
    s.dayOfMonth = dayOfMonth_->value();
    s.delayMinutes = delay_->value();
    return s;
}

void TriggerEditDialog::updateFields()
{
    const auto kind = static_cast<TriggerKind>(kind_->currentData().toInt());
    // Hiding a row takes its label along and keeps the widget's value, so switching from Weekly to
    // Daily and back finds the same days ticked.
    form_->setRowVisible(date_, kind == TriggerKind::Once);
    form_->setRowVisible(dayRow_, kind == TriggerKind::Weekly);
    form_->setRowVisible(dayOfMonth_, kind == TriggerKind::Monthly);
    form_->setRowVisible(time_, kind != TriggerKind::AtLogOn);
    form_->setRowVisible(delay_, kind == TriggerKind::AtLogOn);
    // A weekly trigger without a day would never start.
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(toTrigger(schedule()).has_value());
}

}  // namespace platform::scheduler
