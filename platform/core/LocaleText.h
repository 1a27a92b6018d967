#pragma once

// Dates and times as texts in the user's locale. Apart from the date module
// because they need Qt's locale data, which the recovery engine does without.

#include <string>

namespace platform {

using TDateTime = double;

// Texts in the user's locale (taken from the environment, as QLocale::system).
// Date in the short form and time in the long form, the time left out when
// it is exactly midnight.
std::string formatLocalDateTime(TDateTime value);
// The date alone in the short form; the time of day alone in the long form.
std::string formatLocalDate(TDateTime value);
std::string formatLocalTime(TDateTime value);
std::string localeMonthName(int month, bool longForm);  // 1 = January
std::string localeDayName(int isoDay, bool longForm);   // 1 = Monday .. 7 = Sunday

}  // namespace platform
