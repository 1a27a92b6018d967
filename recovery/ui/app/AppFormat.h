#pragma once

// Text helpers every view of the recovery program shares.

#include <QIcon>

#include <cstdint>
#include <string>

namespace recovery::ui {

// Blanks between groups of three digits counted from the right ("1234567"
// becomes "1 234 567"); returns the new length.
std::size_t FormatGroupedNumber(std::string& digits);

// A FILETIME as the local short date and the time with seconds, "date time";
// null gives "".
std::string FormatFileTimeLocal(const std::uint64_t* fileTime);

// Seconds since midnight as a time of day in the locale's format, with seconds.
std::string FormatTimeOfDay(int seconds);

// The two shell folders the views show.
inline constexpr int kCsidlBitBucket = 0x000A;  // the Recycle Bin
inline constexpr int kCsidlDrives = 0x0011;     // My Computer
inline constexpr int kEFail = static_cast<int>(0x80004005u);

struct SpecialFolderInfo {
    QIcon icon;
    std::string displayName;
};

// 0 and the folder's name and theme icon, or kEFail for other folders.
int GetSpecialFolderInfo(int folderId, SpecialFolderInfo& info);

}  // namespace recovery::ui
