#pragma once

// Date and time pickers over the program's date-times (local wall-clock
// time, through the date module). A picker shows one half of a field; what
// the user leaves alone gives the field back unchanged, so a stored value
// the picker cannot show (seconds, a date part on a time) survives.

#include <QDateTime>
#include <QLocale>

#include <map>

#include "platform/core/DateTime.h"

class QDateTimeEdit;

QDateTime ToQDateTime(platform::TDateTime value);
platform::TDateTime FromQDate(QDate date);
platform::TDateTime FromQTime(QTime time);

// A date picker in the locale's format of that length, with a calendar.
void SetupDatePicker(QDateTimeEdit* picker, QLocale::FormatType format);
// A time picker in the locale's long time format.
void SetupTimePicker(QDateTimeEdit* picker);

class TPickerFields {
public:
    // Shows the value and remembers what was shown.
    void Set(QDateTimeEdit* picker, platform::TDateTime value);
    // The field with the picker's half replaced, or the field unchanged when
    // the picker still shows what Set gave it.
    platform::TDateTime Value(const QDateTimeEdit* picker, platform::TDateTime field) const;

private:
    std::map<const QDateTimeEdit*, QDateTime> shown_;
};
