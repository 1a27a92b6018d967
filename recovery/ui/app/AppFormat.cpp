/*
 * Turns raw values into the strings the views show: grouped digits, local file times, times of
 * day, and the names and icons of two shell folders. Both time functions take their pattern from
 * timeFormatWithSeconds and use a default-constructed QLocale, so the application's default locale
 * decides the look.
 */
#include "recovery/ui/app/AppFormat.h"

#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <QTimeZone>

#include <algorithm>

#include "platform/core/DateTime.h"

namespace recovery::ui {
namespace {

// The locale's short time form, with seconds when it has none.
QString timeFormatWithSeconds(const QLocale& locale)
{
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (format.contains(QLatin1Char('s'))) return format;
    // The last "mm" is taken as the minutes, so "h:mm AP" becomes "h:mm:ss AP" with the marker
    // still at the end. A pattern without "mm" goes back unchanged.
    const qsizetype minutes = format.lastIndexOf(QLatin1String("mm"));
    if (minutes < 0) return format;
    format.insert(minutes + 2, QLatin1String(":ss"));
    return format;
}

}  // namespace

std::size_t FormatGroupedNumber(std::string& digits)
{
    std::string reversed(digits.rbegin(), digits.rend());
    std::string grouped;
    // Working on the reversed text counts the groups from the right: "1234567" is cut into "765",
    // "432" and "1", and reversing back gives "1 234 567". The blank after the last group is
    // popped first, or it would end up in front.
    for (std::size_t at = 0; at < reversed.size(); at += 3) {
        grouped += reversed.substr(at, 3);
        grouped += ' ';
    }
    while (!grouped.empty() && grouped.back() == ' ') grouped.pop_back();
    digits.assign(grouped.rbegin(), grouped.rend());
    return digits.size();
}

std::string FormatFileTimeLocal(const std::uint64_t* fileTime)
{
    if (!fileTime) return {};
    const std::int64_t seconds = platform::fileTimeToUnix(*fileTime);
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::systemTimeZone());
    const QLocale locale;
    const QString text = locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                         locale.toString(local.time(), timeFormatWithSeconds(locale));
    return text.toStdString();
}

std::string FormatTimeOfDay(int seconds)
{
    const QLocale locale;
    // addSecs wraps at midnight, so 86400 shows the same time as 0.
    return locale.toString(QTime(0, 0).addSecs(seconds), timeFormatWithSeconds(locale)).toStdString();
}

int GetSpecialFolderInfo(int folderId, SpecialFolderInfo& info)
{
    switch (folderId) {
    case kCsidlDrives:
        info.displayName = "Computer";
        info.icon = QIcon::fromTheme(QStringLiteral("computer"));
        return 0;
    case kCsidlBitBucket:
        info.displayName = "Trash";
        info.icon = QIcon::fromTheme(QStringLiteral("user-trash"));
        return 0;
    default:
        return kEFail;
    }
}

}  // namespace recovery::ui
