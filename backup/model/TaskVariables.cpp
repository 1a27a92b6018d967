/*
 * Replaces %Name% variables in a text by values from the task, the clock, the environment and the
 * user's folders. ExpandTaskVariables runs the searches in a fixed order and leaves each inserted
 * value in the text, where later searches see it. Task and date values come through
 * GetTaskVariableValue, which counts nested calls per thread to end folders that refer to
 * themselves. Clock, names, mounts and environment are read through a host object, held in a slot
 * guarded by a mutex, so that another host can be installed in place of the system's.
 */
#include "backup/model/TaskVariables.h"
#include "platform/core/LocaleText.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>

#include "backup/model/FileUtils.h"
#include "backup/model/IniFile.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/Utils.h"
#include "platform/core/TextEncoding.h"

// POSIX leaves this declaration to the program; a null pointer ends the array.
extern char** environ;

// The order matters twice. ExpandTaskVariables takes the first four entries as the ones that also
// exist with a folder number, so the source variables must stay in front. It also searches in
// table order, so a value may hold variables listed further down: a task named "Docs %Year%" turns
// %ProjectName% into "Docs 2024", because Year comes after ProjectName.
const std::array<TFolderVariableDef, 43> kTaskVariables = {{
    {"Source", tvSource},
    {"SourceTop", tvSourceTop},
    {"SourceExcludeRoot", tvSourceExcludeRoot},
    {"SourceRoot", tvSourceRoot},
    {"Destination", tvDestination},
    {"DestinationTop", tvDestinationTop},
    {"DestinationExcludeRoot", tvDestinationExcludeRoot},
    {"DestinationRoot", tvDestinationRoot},
    {"DeletedArchive", tvDeletedArchive},
    {"VersionsArchive", tvVersionsArchive},
    {"ComputerName", tvComputerName},
    {"UserName", tvUserName},
    {"ProjectName", tvProjectName},
    {"ProjectId", tvProjectId},
    {"DateTime", tvDateTime},
    {"Date", tvDate},
    {"Year", tvYear},
    {"Month", tvMonth},
    {"Day", tvDay},
    {"Time", tvTime},
    {"Hour", tvHour},
    {"Min", tvMin},
    {"Sec", tvSec},
    {"MonthOfYearStr", tvMonthOfYearStr},
    {"MonthOfYearString", tvMonthOfYearString},
    {"WeekOfYear", tvWeekOfYear},
    {"WeekOfMonth", tvWeekOfMonth},
    {"WeekDayStr", tvWeekDayStr},
    {"WeekDayString", tvWeekDayString},
    {"WeekDayNum", tvWeekDayNum},
    {"DayOfYear", tvDayOfYear},
    {"DayOfWeek", tvDayOfWeek},
    {"HourOfYear", tvHourOfYear},
    {"HourOfWeek", tvHourOfWeek},
    {"HourOfMonth", tvHourOfMonth},
    {"MinuteOfYear", tvMinuteOfYear},
    {"MinuteOfMonth", tvMinuteOfMonth},
    {"MinuteOfWeek", tvMinuteOfWeek},
    {"MinuteOfDay", tvMinuteOfDay},
    {"SecondOfYear", tvSecondOfYear},
    {"SecondOfMonth", tvSecondOfMonth},
    {"SecondOfWeek", tvSecondOfWeek},
    {"SecondOfDay", tvSecondOfDay},
}};

// The numbers are the kinds that GetSpecialFolderPath switches on. A name whose kind has no case
// there is still found in the text, and the folder computed for it is empty.
const std::array<TFolderVariableDef, 30> kSpecialFolderVariables = {{
    {"WindowsDesktop", 0},
    {"WindowsInternet", 1},
    {"WindowsPrograms", 2},
    {"WindowsControls", 3},
    {"WindowsPrinters", 4},
    {"WindowsPersonal", 5},
    {"WindowsFavorites", 6},
    {"WindowsStartup", 7},
    {"WindowsRecent", 8},
    {"WindowsSendto", 9},
    {"WindowsBitbucket", 10},
    {"WindowsStartMenu", 11},
    {"WindowsDesktopDirectory", 16},
    {"WindowsDrives", 17},
    {"WindowsNetwork", 18},
    {"WindowsNethood", 19},
    {"WindowsFonts", 20},
    {"WindowsTemplates", 21},
    {"WindowsCommonStartMenu", 22},
    {"WindowsCommonPrograms", 23},
    {"WindowsCommonStartup", 24},
    {"WindowsCommonDesktopDirectory", 25},
    {"WindowsAppData", 26},
    {"WindowsPrinthood", 27},
    {"WindowsAltStartup", 29},
    {"WindowsCommonAltStartup", 30},
    {"WindowsCommonFavorites", 31},
    {"WindowsInternetCache", 32},
    {"WindowsCookies", 33},
    {"WindowsHistory", 34},
}};

namespace {

// Month and day names are read once, in the constructor. Date values therefore keep the names of
// that moment, and threads that share the const object only read its arrays.
class SystemTaskVariablesHost : public TaskVariablesHost {
public:
    SystemTaskVariablesHost()
    {
        for (int m = 1; m <= 12; ++m) {
            shortMonths_[m - 1] = platform::localeMonthName(m, false);
            longMonths_[m - 1] = platform::localeMonthName(m, true);
        }
        for (int d = 1; d <= 7; ++d) {
            shortDays_[d - 1] = platform::localeDayName(d, false);
            longDays_[d - 1] = platform::localeDayName(d, true);
        }
    }

    platform::TDateTime Now() const override { return platform::now(); }

    std::vector<std::pair<std::string, std::string>> Environment() const override
    {
        std::vector<std::pair<std::string, std::string>> out;
        // The pointer itself can be null, for instance after clearenv, hence the first test.
        for (char** entry = environ; entry && *entry; ++entry) {
            const std::string_view text = *entry;
            // Splitting at the first "=" keeps later ones in the value: "A=b=c" gives "A" and
            // "b=c". An entry without "=" is left out.
            const std::size_t eq = text.find('=');
            if (eq == std::string_view::npos) continue;
            out.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
        }
        return out;
    }

    std::string ComputerName() const override { return GetComputerNameStr(); }
    std::string UserName() const override { return GetUserNameStr(); }
    platform::files::MountTable Mounts() const override { return platform::files::MountTable::current(); }

    std::string MonthName(int month, bool longForm) const override
    {
        // A month outside 1 to 12 gives an empty name instead of an index outside the array.
        if (month < 1 || month > 12) return {};
        return (longForm ? longMonths_ : shortMonths_)[month - 1];
    }

    std::string DayName(int isoDay, bool longForm) const override
    {
        if (isoDay < 1 || isoDay > 7) return {};
        return (longForm ? longDays_ : shortDays_)[isoDay - 1];
    }

private:
    std::array<std::string, 12> shortMonths_, longMonths_;
    std::array<std::string, 7> shortDays_, longDays_;
};

// The mutex guards both pointers. An installed host takes precedence over the system one, which
// stays stored and is used again once null is installed. Callers receive their own shared pointer,
// so a host that is swapped out lives until its last user lets go.
struct HostSlot {
    std::mutex mutex;
    std::shared_ptr<const TaskVariablesHost> installed;
    std::shared_ptr<const TaskVariablesHost> system;
};

HostSlot& hostSlot()
{
    static HostSlot slot;
    return slot;
}

// ---- Finding variable names without regard to case ----

std::size_t utf8Length(unsigned char lead)
{
    // The top bits of the lead byte give the length: 0xC3 masked with 0xE0 is 0xC0, so 2 bytes. A
    // stray continuation byte or an invalid lead counts as 1, so foldText always moves forward.
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// The upper-cased text with, for every byte of it, where its character
// starts in the original, so that a match maps back even where upper-casing
// changes a character's length.
struct FoldedText {
    std::string upper;
    std::vector<std::size_t> origin;  // one more entry than bytes: the end
};

// For "aé%" the characters start at 0, 1 and 3. If the upper-case "É" also takes two bytes, origin
// becomes 0, 1, 1, 3 and the closing 4.
FoldedText foldText(std::string_view text)
{
    FoldedText f;
    f.upper.reserve(text.size());
    f.origin.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // A character cut off by the end of the text is taken as far as it goes, so i ends exactly
        // at the text's size.
        std::size_t len = std::min(utf8Length(lead), text.size() - i);
        if (lead < 0x80) {
            f.upper += static_cast<char>(lead >= 'a' && lead <= 'z' ? lead - 32 : lead);
            f.origin.push_back(i);
        } else {
            const std::string up = platform::toUpperText(text.substr(i, len));
            f.upper += up;
            // Every byte of the upper-case form points to the same start, however many bytes it
            // has.
            f.origin.insert(f.origin.end(), up.size(), i);
        }
        i += len;
    }
    // replaceFirst looks up the position just behind a match; for a match at the very end of the
    // text that is this entry.
    f.origin.push_back(text.size());
    return f;
}

// Replaces the first occurrence of "%" + name + "%" by the value, which is
// only computed when the name occurs.
template <class ValueOf>
void replaceFirst(std::string& text, std::string_view name, ValueOf&& valueOf)
{
    // The percent signs are part of the search text, so "Date" is not found inside %DateTime%, nor
    // "Source1" inside %Source12%.
    const std::string needle = platform::toUpperText("%" + std::string(name) + "%");
    const FoldedText folded = foldText(text);
    const std::size_t pos = folded.upper.find(needle);
    if (pos == std::string::npos) return;
    // In "/x/%date%/a" the match is at 3 and the search text is 6 bytes long, so bytes 3 up to 9
    // of the original are replaced.
    const std::size_t begin = folded.origin[pos];
    const std::size_t end = folded.origin[pos + needle.size()];
    std::string value = valueOf();
    text.replace(begin, end - begin, value);
}

// Without two percent signs no variable can be found.
bool mayHoldVariables(std::string_view text)
{
    // A quick filter only: "100%" is ruled out, while two signs with no known name between them
    // still go through the searches.
    const std::size_t first = text.find('%');
    return first != std::string_view::npos && text.find('%', first + 1) != std::string_view::npos;
}

// ---- Nesting ----

// Value computations nest when a folder names a variable that needs the
// folder again. Each thread counts its own depth; once the limit is hit,
// every further value inside the same outermost computation is the error
// text, so that a folder that names itself several times cannot branch
// into an endless amount of work.
thread_local int t_depth = 0;
thread_local bool t_overflowed = false;

// One guard lives in each running GetTaskVariableValue call, so the depth is the number of such
// calls now open on this thread.
class NestingGuard {
public:
    NestingGuard() { ++t_depth; }
    ~NestingGuard()
    {
        // Only the outermost guard clears the flag. Clearing it further in would let the next
        // variable of the same folder descend to the limit again.
        if (--t_depth == 0) t_overflowed = false;
    }
    // A copy would lower the depth a second time for a single increase.
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

    bool tooDeep() const
    {
        // Calls up to the limit are computed and the next one sets the flag. From then on
        // shallower calls get true as well, until the outermost one has ended.
        if (t_depth > kTaskVariableMaxNesting) t_overflowed = true;
        return t_overflowed;
    }
};

// ---- Values ----

std::string withTrailingSlash(std::string path)
{
    // An empty path becomes "/", so the folder parts that pass through here are never empty.
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// "/home/u/docs//" gives "docs", a text without a slash is returned whole, and "/" gives an empty
// name.
std::string lastFolderName(std::string_view folder)
{
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    const std::size_t slash = folder.rfind('/');
    return std::string(slash == std::string_view::npos ? folder : folder.substr(slash + 1));
}

// The result is a copy, since folderPart passes a temporary mount table that is gone after the
// call. A folder for which the table finds no mount gives an empty text.
std::string driveRoot(std::string_view folder, const platform::files::MountTable& mounts)
{
    const platform::files::MountEntry* entry = mounts.find(std::filesystem::path(folder));
    return entry ? entry->mountPoint.string() : std::string();
}

// computeValue casts the distance of a kind from tvSource or tvDestination to this type, so the
// order here must match the order of those kinds: whole, top, without root, root.
enum class FolderPart { Whole, Top, ExcludeRoot, Root };

// With a volume mounted at "/mnt/usb", the folder "/mnt/usb/docs/a" has the top "a/" and the root
// "/mnt/usb/". The whole folder is passed on as it is, with no slash added.
std::string folderPart(const std::string& folder, FolderPart part, const TaskVariablesHost& host)
{
    switch (part) {
    case FolderPart::Whole:
        return folder;
    case FolderPart::Top:
        return withTrailingSlash(lastFolderName(folder));
    case FolderPart::ExcludeRoot:
        return withTrailingSlash(ExtractPathNoRoot(folder, host.Mounts()));
    case FolderPart::Root:
        return withTrailingSlash(driveRoot(folder, host.Mounts()));
    }
    return {};
}

// The precision pads with zeros: 7 at width 2 gives "07". A longer number keeps all its digits.
std::string padded(int value, int width)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.*d", width, value);
    return buffer;
}

// All parts come from the one time passed in: 2024-03-05 14:07:09 gives the date "20240305", the
// time "140709" and both joined as "20240305140709". Those fields have a fixed width, so such
// names sort by time; the counters below are written without padding.
std::string dateValue(int kind, platform::TDateTime now, const TaskVariablesHost& host)
{
    const platform::DateParts p = platform::decodeDateTime(now);
    const std::string date = padded(p.year, 4) + padded(p.month, 2) + padded(p.day, 2);
    const std::string time = padded(p.hour, 2) + padded(p.minute, 2) + padded(p.second, 2);
    switch (kind) {
    case tvDateTime: return date + time;
    case tvDate: return date;
    case tvYear: return padded(p.year, 4);
    case tvMonth: return padded(p.month, 2);
    case tvDay: return padded(p.day, 2);
    case tvTime: return time;
    case tvHour: return padded(p.hour, 2);
    case tvMin: return padded(p.minute, 2);
    case tvSec: return padded(p.second, 2);
    case tvMonthOfYearStr: return host.MonthName(p.month, false);
    case tvMonthOfYearString: return host.MonthName(p.month, true);
    case tvWeekOfYear: return std::to_string(platform::isoWeekOfYear(now));
    case tvWeekOfMonth: return std::to_string(platform::isoWeekOfMonth(now));
    case tvWeekDayStr: return host.DayName(platform::isoDayOfWeek(now), false);
    case tvWeekDayString: return host.DayName(platform::isoDayOfWeek(now), true);
    // Both names give the ISO day number, 1 for Monday to 7 for Sunday.
    case tvWeekDayNum:
    case tvDayOfWeek: return std::to_string(platform::isoDayOfWeek(now));
    case tvDayOfYear: return std::to_string(platform::dayOfYear(now));
    case tvHourOfYear: return std::to_string(platform::hourOfYear(now));
    case tvHourOfWeek: return std::to_string(platform::hourOfWeek(now));
    case tvHourOfMonth: return std::to_string(platform::hourOfMonth(now));
    case tvMinuteOfYear: return std::to_string(platform::minuteOfYear(now));
    case tvMinuteOfMonth: return std::to_string(platform::minuteOfMonth(now));
    case tvMinuteOfWeek: return std::to_string(platform::minuteOfWeek(now));
    case tvMinuteOfDay: return std::to_string(platform::minuteOfDay(now));
    case tvSecondOfYear: return std::to_string(platform::secondOfYear(now));
    case tvSecondOfMonth: return std::to_string(platform::secondOfMonth(now));
    case tvSecondOfWeek: return std::to_string(platform::secondOfWeek(now));
    case tvSecondOfDay: return std::to_string(platform::secondOfDay(now));
    // computeValue sends every kind it does not handle itself here, so an unknown kind ends as the
    // error text.
    default: return std::string(kTaskVariableErrorText);
    }
}

// The folder getters of the task may expand variables in turn and so come back to
// GetTaskVariableValue. That is why it is called there, inside a NestingGuard, and not directly.
std::string computeValue(const TTask& task, int kind, int sourceIndex, const TaskVariablesHost& host)
{
    const std::string error(kTaskVariableErrorText);
    switch (kind) {
    case tvSource:
    case tvSourceTop:
    case tvSourceExcludeRoot:
    case tvSourceRoot:
        return folderPart(task.GetSourceFolder(sourceIndex), static_cast<FolderPart>(kind - tvSource), host);
    case tvDestination:
        if (task.DestType == dstLocal) return task.GetDestinationFolder(-1);
        if (task.DestType == dstFtp) return task.GetFtpDestinationFolder(-1);
        return error;
    case tvDestinationTop:
    case tvDestinationExcludeRoot:
    case tvDestinationRoot:
        // The parts are cut from a local path with the mount table, so an FTP task gets its whole
        // folder above but the error text for these three.
        if (task.DestType != dstLocal) return error;
        return folderPart(task.GetDestinationFolder(-1), static_cast<FolderPart>(kind - tvDestination), host);
    case tvDeletedArchive: return task.GetObsoleteArchiveFolder();
    case tvVersionsArchive: return task.GetVersionsArchiveFolder();
    case tvComputerName: return host.ComputerName();
    case tvUserName: return host.UserName();
    case tvProjectName: return task.Name;
    case tvProjectId: return task.ID;
    // Each date variable reads the clock for itself; tvDateTime takes its date and time from one
    // reading.
    default: return dateValue(kind, host.Now(), host);
    }
}

// ---- Special folders ----

using Environment = std::vector<std::pair<std::string, std::string>>;

// Names are compared with regard to case here, unlike the variables in a text. A missing variable
// and one set to nothing both give an empty value.
std::string environmentValue(const Environment& env, std::string_view name)
{
    for (const auto& [key, value] : env)
        if (key == name) return value;
    return {};
}

// An XDG base folder: the variable when it holds an absolute path, else the
// default below the home folder.
std::string baseFolder(const Environment& env, std::string_view variable, std::string_view homeRelative)
{
    // A relative value counts as not set: with XDG_CONFIG_HOME=conf and HOME=/home/u the result is
    // "/home/u/.config".
    const std::string value = environmentValue(env, variable);
    if (!value.empty() && value.front() == '/') return value;
    const std::string home = environmentValue(env, "HOME");
    // With no home folder there is nothing to build on. Callers that append a name must test for
    // this empty result first.
    if (home.empty()) return {};
    return withTrailingSlash(home) + std::string(homeRelative);
}

// A user folder (XDG_DESKTOP_DIR ...): the environment first, then the
// user-dirs.dirs file of the config folder, then the usual name below home.
std::string userFolder(const Environment& env, std::string_view variable, std::string_view fallback)
{
    const std::string value = environmentValue(env, variable);
    if (!value.empty() && value.front() == '/') return value;
    const std::string home = environmentValue(env, "HOME");

    const std::string config = baseFolder(env, "XDG_CONFIG_HOME", ".config");
    if (!config.empty()) {
        // If the file cannot be opened, the loop reads no line and the usual name below home is
        // used.
        std::ifstream file(withTrailingSlash(config) + "user-dirs.dirs");
        std::string line;
        // With the "=" included, a longer variable name that starts the same way does not match,
        // and neither does a commented line.
        const std::string prefix = std::string(variable) + "=";
        while (std::getline(file, line)) {
            // The view points into line, which the next getline overwrites, so both returns below
            // make a copy.
            std::string_view entry = trimText(line);
            if (entry.substr(0, prefix.size()) != prefix) continue;
            entry.remove_prefix(prefix.size());
            // The length test keeps a single quote mark from counting as both the opening and the
            // closing one. With HOME=/home/u the entry "$HOME/Desk" gives "/home/u/Desk".
            if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"')
                entry = entry.substr(1, entry.size() - 2);
            // The file allows "$HOME/..." and absolute paths only.
            if (entry.substr(0, 5) == "$HOME" && !home.empty()) return home + std::string(entry.substr(5));
            // An entry of any other form is passed over and the search goes on with the next line.
            if (!entry.empty() && entry.front() == '/') return std::string(entry);
        }
    }
    if (home.empty()) return {};
    return withTrailingSlash(home) + std::string(fallback);
}

}  // namespace

std::shared_ptr<const TaskVariablesHost> MakeSystemTaskVariablesHost()
{
    return std::make_shared<SystemTaskVariablesHost>();
}

std::shared_ptr<const TaskVariablesHost> CurrentTaskVariablesHost()
{
    HostSlot& slot = hostSlot();
    std::lock_guard lock(slot.mutex);
    if (slot.installed) return slot.installed;
    // Built under the lock, so threads that arrive together share one system host.
    if (!slot.system) slot.system = MakeSystemTaskVariablesHost();
    return slot.system;
}

std::shared_ptr<const TaskVariablesHost> InstallTaskVariablesHost(std::shared_ptr<const TaskVariablesHost> host)
{
    HostSlot& slot = hostSlot();
    std::lock_guard lock(slot.mutex);
    // After the swap the parameter holds the host installed before, or null if there was none.
    std::swap(slot.installed, host);
    return host;
}

// Builds the system host ahead of its first use, which fixes the month and day names at this
// point. A further call finds it built and changes nothing.
void TaskVariablesUnitInitialization()
{
    HostSlot& slot = hostSlot();
    std::lock_guard lock(slot.mutex);
    if (!slot.system) slot.system = MakeSystemTaskVariablesHost();
}

std::string GetTaskVariableValue(const TTask& task, int kind, int sourceIndex)
{
    // Must stand before the test and live until the value is computed, as its lifetime is what
    // counts as one level.
    NestingGuard nesting;
    if (nesting.tooDeep()) return std::string(kTaskVariableErrorText);
    // The shared pointer keeps this host alive through the computation, even if another thread
    // installs a new one meanwhile.
    const auto host = CurrentTaskVariablesHost();
    return computeValue(task, kind, sourceIndex, *host);
}

// Searches run from the built-in names through the numbered source folders and the environment to
// the special folders. A built-in name is therefore tried before an environment variable of the
// same name, and an environment value may itself hold a special folder variable.
std::string ExpandTaskVariables(const TTask& task, std::string_view input)
{
    std::string text(input);
    // Such a text comes back exactly as given, blanks included, without asking for a host.
    if (trimText(text).empty() || !mayHoldVariables(text)) return text;
    const auto host = CurrentTaskVariablesHost();

    // Without a number the source variables mean the first folder, index 0.
    for (const TFolderVariableDef& def : kTaskVariables)
        replaceFirst(text, def.Name, [&] { return GetTaskVariableValue(task, def.Kind, 0); });

    // Numbers in the text start at 1 and indexes at 0: %SourceTop2% is the top of the folder at
    // index 1. The loop ends early once no pair of percent signs is left.
    const int sources = task.GetSourceFoldersCount();
    for (int i = 0; i < sources && mayHoldVariables(text); ++i) {
        for (std::size_t k = 0; k < 4; ++k) {
            const TFolderVariableDef& def = kTaskVariables[k];
            const std::string name = std::string(def.Name) + std::to_string(i + 1);
            replaceFirst(text, name, [&] { return GetTaskVariableValue(task, def.Kind, i); });
        }
    }

    if (mayHoldVariables(text)) {
        for (const auto& entry : host->Environment()) {
            const std::string_view name = trimText(entry.first);
            // An empty name would search for "%%" and put this entry's value in its place.
            if (name.empty()) continue;
            // The search ignores case, so of two names that differ only in case the one listed
            // first is used.
            replaceFirst(text, name, [&entry] { return entry.second; });
        }
    }

    if (mayHoldVariables(text)) {
        // The host fetched at the start is passed on, so this step and the environment step above
        // ask the same one.
        for (const TFolderVariableDef& def : kSpecialFolderVariables)
            replaceFirst(text, def.Name, [&] { return GetSpecialFolderPath(def.Kind, *host); });
    }
    return text;
}

std::string GetSpecialFolderPath(int csidl)
{
    return GetSpecialFolderPath(csidl, *CurrentTaskVariablesHost());
}

// Maps the Windows folder numbers to the XDG folders of the user. The environment is read once, so
// every lookup for one folder sees the same values.
std::string GetSpecialFolderPath(int csidl, const TaskVariablesHost& host)
{
    const Environment env = host.Environment();
    std::string folder;
    switch (csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: folder = userFolder(env, "XDG_DESKTOP_DIR", "Desktop"); break;
    case CSIDL_PERSONAL: folder = userFolder(env, "XDG_DOCUMENTS_DIR", "Documents"); break;
    case CSIDL_TEMPLATES: folder = userFolder(env, "XDG_TEMPLATES_DIR", "Templates"); break;
    case CSIDL_APPDATA: folder = baseFolder(env, "XDG_CONFIG_HOME", ".config"); break;
    case CSIDL_STARTUP: {
        const std::string config = baseFolder(env, "XDG_CONFIG_HOME", ".config");
        // Without the test an empty config folder would become "/" and the result "/autostart", a
        // folder at the root of the file system.
        if (!config.empty()) folder = withTrailingSlash(config) + "autostart";
        break;
    }
    case CSIDL_PROGRAMS:
    case CSIDL_STARTMENU: {
        const std::string data = baseFolder(env, "XDG_DATA_HOME", ".local/share");
        if (!data.empty()) folder = withTrailingSlash(data) + "applications";
        break;
    }
    case CSIDL_FONTS: {
        const std::string data = baseFolder(env, "XDG_DATA_HOME", ".local/share");
        if (!data.empty()) folder = withTrailingSlash(data) + "fonts";
        break;
    }
    case CSIDL_INTERNET_CACHE: folder = baseFolder(env, "XDG_CACHE_HOME", ".cache"); break;
    // A kind not listed leaves the folder empty; no error is reported.
    default: break;
    }
    // A folder taken from the environment may still end in a slash at this point, so the end is
    // treated here, once for all kinds.
    return std::string(WithoutTrailingSlashes(folder));
}
