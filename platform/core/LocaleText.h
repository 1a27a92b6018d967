#pragma once

// Dates and times as texts in the user's locale. Apart from the date module
// because they need Qt's locale data, which the recovery engine does without.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

using TDateTime = double;

// Texts in the user's locale (taken from the environment, as QLocale::system).
// Date in the short form and time in the long form, the time left out when
// it is exactly midnight.
std::string formatLocalDateTime(TDateTime value);
// The date alone in the short form; the time of day alone in the long form.
std::string formatLocalDate(TDateTime value);
std::string formatLocalTime(TDateTime value);
std::string localeMonthName(int month, bool longForm);

// Reads a date written in a locale's short form (the system locale when no
// name such as "de_DE" is given); a four-digit year is taken too. A
// two-digit year is the one within 50 years of `now`. Nothing when the text
// is not such a date.
std::optional<TDateTime> parseLocalDate(std::string_view text, TDateTime now, std::string_view localeName = {});
// Reads a time of day written in a locale's short or long form.
std::optional<TDateTime> parseLocalTime(std::string_view text, std::string_view localeName = {});  // 1 = January
std::string localeDayName(int isoDay, bool longForm);   // 1 = Monday .. 7 = Sunday

}  // namespace platform
