/*
 * Converts between TDateTime values and locale texts through QLocale, with decoded date parts as
 * the step between when writing. The parsers take a named locale or the system's and return
 * nullopt when no pattern fits, while the formatters always use the system's. No state is kept
 * between calls.
 */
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
        // A quoted t is literal text and stays. "HH:mm:ss t" leaves "HH:mm:ss" once trimmed.
        if (!quoted && c == u't') continue;
        out += c;
    }
    return out.trimmed();
}

QLocale localeNamed(std::string_view name)
{
    return name.empty() ? QLocale::system() : QLocale(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

QString qText(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
}

}  // namespace

std::optional<TDateTime> parseLocalDate(std::string_view text, TDateTime now, std::string_view localeName)
{
    const QLocale locale = localeNamed(localeName);
    const QString value = qText(text);
    QString pattern = locale.dateFormat(QLocale::ShortFormat);
    // "yyyy" also contains "yy", so it has to be ruled out first.
    const bool shortYear = !pattern.contains(QLatin1String("yyyy")) && pattern.contains(QLatin1String("yy"));
    QDate date = QDate::fromString(value, pattern);
    if (date.isValid() && shortYear) {
        // Qt reads "yy" as 19yy: move it into the window around now.
        const int nowYear = decodeDateTime(now).year;
        // The window runs from nowYear - 49 to nowYear + 50. With now in 2024, "74" stays 2074,
        // but "75" gives 2075, which is past the limit and becomes 1975.
        int year = nowYear - nowYear % 100 + date.year() % 100;
        if (year > nowYear + 50) year -= 100;
        else if (year <= nowYear - 50) year += 100;
        date = QDate(year, date.month(), date.day());
    }
    if (!date.isValid() && shortYear) {
        // The short pattern did not fit, so a four-digit year is tried: "dd.MM.yy" becomes
        // "dd.MM.yyyy". Such a year is taken as written, without the window.
        pattern.replace(QLatin1String("yy"), QLatin1String("yyyy"));
        date = QDate::fromString(value, pattern);
    }
    if (!date.isValid()) return std::nullopt;
    return encodeDate(date.year(), date.month(), date.day());
}

std::optional<TDateTime> parseLocalTime(std::string_view text, std::string_view localeName)
{
    const QLocale locale = localeNamed(localeName);
    const QString value = qText(text);
    // The short form goes first; the long one is tried only when that fails.
    for (const QString& pattern : {locale.timeFormat(QLocale::ShortFormat), longTimePattern(locale)}) {
        const QTime time = locale.toTime(value, pattern);
        if (time.isValid()) return encodeTime(time.hour(), time.minute(), time.second(), time.msec());
    }
    return std::nullopt;
}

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
    // Tests the decoded parts, so even one millisecond past midnight adds the time.
    if (p.hour || p.minute || p.second || p.millisecond) text += ' ' + formatLocalTime(value);
    return text;
}

std::string localeMonthName(int month, bool longForm)
{
    // An out-of-range month gives an empty text.
    if (month < 1 || month > 12) return {};
    return QLocale::system().monthName(month, longForm ? QLocale::LongFormat : QLocale::ShortFormat).toStdString();
}

std::string localeDayName(int isoDay, bool longForm)
{
    if (isoDay < 1 || isoDay > 7) return {};
    return QLocale::system().dayName(isoDay, longForm ? QLocale::LongFormat : QLocale::ShortFormat).toStdString();
}

}  // namespace platform
