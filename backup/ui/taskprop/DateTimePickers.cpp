/*
 * Converts between the program's date-times and Qt's, and sets up pickers that edit one half of a
 * field. Set records what a picker shows, and Value compares against that record to tell an edit
 * from an untouched box.
 */
#include "backup/ui/taskprop/DateTimePickers.h"

#include <QDateTimeEdit>

QDateTime ToQDateTime(platform::TDateTime value)
{
    const platform::DateParts p = platform::decodeDateTime(value);
    return QDateTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second, p.millisecond));
}

platform::TDateTime FromQDate(QDate date)
{
    return platform::encodeDate(date.year(), date.month(), date.day());
}

platform::TDateTime FromQTime(QTime time)
{
    return platform::encodeTime(time.hour(), time.minute(), time.second(), time.msec());
}

void SetupDatePicker(QDateTimeEdit* picker, QLocale::FormatType format)
{
    picker->setDisplayFormat(QLocale().dateFormat(format));
    picker->setCalendarPopup(true);
    picker->setMinimumDate(QDate(100, 1, 1));
}

void SetupTimePicker(QDateTimeEdit* picker)
{
    // The long format may end in "t", the time zone, which is cut from the display.
    picker->setDisplayFormat(QLocale().timeFormat(QLocale::LongFormat).remove(QLatin1String(" t")).trimmed());
    picker->setMinimumDate(QDate(100, 1, 1));
}

void TPickerFields::Set(QDateTimeEdit* picker, platform::TDateTime value)
{
    picker->setDateTime(ToQDateTime(value));
    // Read back from the picker, whose minimum date may have changed the value.
    shown_[picker] = picker->dateTime();
}

platform::TDateTime TPickerFields::Value(const QDateTimeEdit* picker, platform::TDateTime field) const
{
    const auto shown = shown_.find(picker);
    if (shown == shown_.end()) return field;
    const QDateTime now = picker->dateTime();
    // A picker with any date section edits the date: 5 March 14:30 changed to 6 March gives 6
    // March 14:30.
    if (picker->displayedSections() & QDateTimeEdit::DateSections_Mask) {
        if (now.date() == shown->second.date()) return field;
        return FromQDate(now.date()) + platform::timeOf(field);
    }
    if (now.time() == shown->second.time()) return field;
    return platform::dateOf(field) + FromQTime(now.time());
}
