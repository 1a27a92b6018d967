#include "platform/core/LocaleText.h"

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

#include "platform/core/DateTime.h"

namespace platform {
namespace {

// The locale's long time pattern without its time-zone part, which a
// wall-clock time carries no value for.
QString longTimePattern(const QLocale& locale)
{
    QString pattern = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (const QChar c : pattern) {
        if (c == u'\'') quoted = !quoted;
        if (!quoted && c == u't') continue;
        out += c;
    }
    return out.trimmed();
}

}  // namespace

std::string formatLocalDate(TDateTime value)
{
    const DateParts p = decodeDateTime(value);
    return QLocale::system().toString(QDate(p.year, p.month, p.day), QLocale::ShortFormat).toStdString();
}

std::string formatLocalTime(TDateTime value)
{
    const DateParts p = decodeDateTime(value);
    const QLocale locale = QLocale::system();
    return locale.toString(QTime(p.hour, p.minute, p.second, p.millisecond), longTimePattern(locale)).toStdString();
}

std::string formatLocalDateTime(TDateTime value)
{
    const DateParts p = decodeDateTime(value);
    std::string text = formatLocalDate(value);
    if (p.hour || p.minute || p.second || p.millisecond) text += ' ' + formatLocalTime(value);
    return text;
}

std::string localeMonthName(int month, bool longForm)
{
    if (month < 1 || month > 12) return {};
    return QLocale::system().monthName(month, longForm ? QLocale::LongFormat : QLocale::ShortFormat).toStdString();
}

std::string localeDayName(int isoDay, bool longForm)
{
    if (isoDay < 1 || isoDay > 7) return {};
    return QLocale::system().dayName(isoDay, longForm ? QLocale::LongFormat : QLocale::ShortFormat).toStdString();
}

}  // namespace platform
