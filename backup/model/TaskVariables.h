#pragma once

// Variables in task paths, written between percent signs ("%Date%",
// "%Source2%", "%HOME%", "%WindowsPersonal%"). Four families are replaced in
// this order: task and date variables, numbered source-folder variables,
// environment variables, and special folders. Names are found without regard
// to case and only the first occurrence of each is replaced; text between
// percent signs that names no variable stays as it is.

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/DateTime.h"
#include "platform/files/MountTable.h"

class TTask;

struct TFolderVariableDef {
    std::string_view Name;
    int Kind;  // task variables: the value kind; special folders: the CSIDL
};

// The value of a variable that nests too deeply or that does not apply to
// the task's destination.
inline constexpr std::string_view kTaskVariableErrorText = "\\\\\\ERROR!\\\\\\";
// Value computations nested deeper than this give the error text.
inline constexpr int kTaskVariableMaxNesting = 15;

// Kinds of the task and date variables.
enum TTaskVariableKind : int {
    tvSource = 0,
    tvSourceTop = 1,
    tvSourceExcludeRoot = 2,
    tvSourceRoot = 3,
    tvDestination = 4,
    tvDestinationTop = 5,
    tvDestinationExcludeRoot = 6,
    tvDestinationRoot = 7,
    tvDeletedArchive = 8,
    tvVersionsArchive = 9,
    tvComputerName = 10,
    tvUserName = 11,
    tvProjectName = 12,
    tvProjectId = 13,
    tvDateTime = 20,
    tvDate = 21,
    tvYear = 22,
    tvMonth = 23,
    tvDay = 24,
    tvTime = 25,
    tvHour = 26,
    tvMin = 27,
    tvSec = 28,
    tvMonthOfYearStr = 29,
    tvMonthOfYearString = 30,
    tvWeekOfYear = 31,
    tvWeekOfMonth = 32,
    tvWeekDayStr = 33,
    tvWeekDayString = 34,
    tvWeekDayNum = 35,
    tvDayOfYear = 36,
    tvDayOfWeek = 37,
    tvHourOfYear = 38,
    tvHourOfWeek = 39,
    tvHourOfMonth = 40,
    tvMinuteOfYear = 41,
    tvMinuteOfMonth = 42,
    tvMinuteOfWeek = 43,
    tvMinuteOfDay = 44,
    tvSecondOfYear = 45,
    tvSecondOfMonth = 46,
    tvSecondOfWeek = 47,
    tvSecondOfDay = 48,
};

// In replacement order.
extern const std::array<TFolderVariableDef, 43> kTaskVariables;
extern const std::array<TFolderVariableDef, 30> kSpecialFolderVariables;

// Special-folder identifiers that have a folder here.
enum TSpecialFolderId : int {
    CSIDL_DESKTOP = 0,
    CSIDL_PROGRAMS = 2,
    CSIDL_PERSONAL = 5,
    CSIDL_STARTUP = 7,
    CSIDL_STARTMENU = 11,
    CSIDL_DESKTOPDIRECTORY = 16,
    CSIDL_FONTS = 20,
    CSIDL_TEMPLATES = 21,
    CSIDL_APPDATA = 26,
    CSIDL_INTERNET_CACHE = 32,
};

// Where the variables take the time, the environment, the machine's names,
// the mounted file systems and the locale's month and day names from. The
// task's own path rules use its mount table too. Tests install their own.
class TaskVariablesHost {
public:
    virtual ~TaskVariablesHost() = default;
    virtual platform::TDateTime Now() const = 0;
    // NAME=value pairs in the environment's order.
    virtual std::vector<std::pair<std::string, std::string>> Environment() const = 0;
    virtual std::string ComputerName() const = 0;
    virtual std::string UserName() const = 0;
    virtual platform::files::MountTable Mounts() const = 0;
    virtual std::string MonthName(int month, bool longForm) const = 0;  // 1 = January
    virtual std::string DayName(int isoDay, bool longForm) const = 0;   // 1 = Monday
};

// The running system. Month and day names are read from the locale once,
// when the host is made.
std::shared_ptr<const TaskVariablesHost> MakeSystemTaskVariablesHost();

std::shared_ptr<const TaskVariablesHost> CurrentTaskVariablesHost();
// Installs a host (nothing: the system's again); returns the one before.
std::shared_ptr<const TaskVariablesHost> InstallTaskVariablesHost(std::shared_ptr<const TaskVariablesHost> host);

// Takes the locale's month and day names, at program start.
void TaskVariablesUnitInitialization();

std::string ExpandTaskVariables(const TTask& task, std::string_view text);
std::string GetTaskVariableValue(const TTask& task, int kind, int sourceIndex);

// The folder a special-folder identifier stands for, on the XDG folders,
// without a trailing "/"; empty for identifiers with no folder here.
std::string GetSpecialFolderPath(int csidl);
std::string GetSpecialFolderPath(int csidl, const TaskVariablesHost& host);
