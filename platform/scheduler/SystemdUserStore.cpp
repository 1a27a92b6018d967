/*
 * Stores each work item as a systemd timer and service of the same name in one folder, plus a link
 * under timers.target.wants that enables the timer. Calls taking a name check it with isOwnName
 * before touching files. add only prepares an item; save writes the files through writeUnits and
 * then has tellManager pass the change to the running manager. The files are what counts: a
 * manager that is absent or fails does not make save or remove fail.
 */
#include "platform/scheduler/SystemdUserStore.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "platform/core/ProgramFolder.h"
#include "platform/core/UniqueFd.h"
#include "platform/files/ReplaceFile.h"
#include "platform/scheduler/UnitFile.h"
#include "platform/core/ErrnoError.h"

namespace fs = std::filesystem;

namespace platform::scheduler {
namespace {

// Unit files are a few lines; anything larger is not ours.
constexpr std::size_t kMaxUnitFileSize = 1 << 20;

std::error_code invalid()
{
    return std::make_error_code(std::errc::invalid_argument);
}

std::error_code readUnitFile(const fs::path& file, std::string& text)
{
    text.clear();
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return platform::errnoError();
    char buffer[4096];
    while (true) {
        // A read interrupted by a signal is repeated, and 0 bytes means the end of the file. The
        // size is checked before appending, so text never grows past the limit.
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return platform::errnoError();
        if (n == 0) return {};
        if (text.size() + static_cast<std::size_t>(n) > kMaxUnitFileSize)
            return std::make_error_code(std::errc::file_too_large);
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Present as a file or a link of any kind (a dangling link too).
bool entryExists(const fs::path& path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// A missing entry counts as removed, so cleaning up works however far the writing got. unlink
// takes away a link itself and leaves its target.
std::error_code removeEntry(const fs::path& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return platform::errnoError();
    return {};
}

std::string valueOf(const std::vector<UnitLine>& lines, const std::string& section, const std::string& key)
{
    std::string value;
    for (const UnitLine& line : lines)
        if (line.section == section && line.key == key) value = line.value;  // the last one counts
    return value;
}

// Each value becomes part of a line in the timer file, where a line break inside it would start a
// line of its own. Kept lines from an existing timer get the same check.
bool triggersWritable(const WorkItem& item)
{
    for (const TimerTrigger& trigger : item.triggers)
        if (!isTriggerKey(trigger.key) || trigger.value.empty() || hasControlCharacter(trigger.value)) return false;
    return std::none_of(item.otherTimerLines.begin(), item.otherTimerLines.end(),
                        [](const std::string& line) { return hasControlCharacter(line); });
}

}  // namespace

fs::path userUnitFolder()
{
    return userConfigHome() / "systemd" / "user";
}

// manager may be null; the store then works on the files alone.
SystemdUserStore::SystemdUserStore(fs::path folder, std::string namePrefix, std::shared_ptr<UserManager> manager)
    : folder_(std::move(folder)), prefix_(std::move(namePrefix)), manager_(std::move(manager))
{
}

// A name needs at least one character after the prefix: with "app-", "app-daily" passes and "app-"
// does not. Allowing only ASCII letters, digits, "-" and "_" keeps out slashes and dots, so the
// paths built from a name stay inside the folder.
bool SystemdUserStore::isOwnName(const std::string& name) const
{
    if (name.size() <= prefix_.size() || name.size() > 200 || name.compare(0, prefix_.size(), prefix_) != 0)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

fs::path SystemdUserStore::unitFile(const std::string& name, const char* suffix) const
{
    return folder_ / (name + suffix);
}

// systemd starts the timers linked in this folder together with timers.target, which is what
// enabling a timer means.
fs::path SystemdUserStore::wantsLink(const std::string& name) const
{
    return folder_ / "timers.target.wants" / (name + ".timer");
}

std::error_code SystemdUserStore::list(std::vector<std::string>& names)
{
    names.clear();
    std::error_code ec;
    if (!fs::exists(folder_, ec)) return ec;  // no unit folder yet: no work items
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        // Looks at the entry itself, so links are listed along with regular files while folders
        // are skipped.
        const fs::file_type type = it->symlink_status(ec).type();
        if (ec) return ec;
        if (type != fs::file_type::regular && type != fs::file_type::symlink) continue;
        const std::string file = it->path().filename().string();
        constexpr std::string_view suffix = ".timer";
        if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        // Cuts off the 6 characters of ".timer": "app-daily.timer" has 15, which leaves
        // "app-daily".
        std::string name = file.substr(0, file.size() - suffix.size());
        if (name.compare(0, prefix_.size(), prefix_) == 0) names.push_back(std::move(name));
    }
    if (ec) {
        // A listing that broke off part way is not handed out as if it were complete.
        names.clear();
        return ec;
    }
    std::sort(names.begin(), names.end());
    return {};
}

bool SystemdUserStore::isTaskItem(const std::string& name)
{
    std::error_code ec;
    // Unlike list, this follows links: a link to a regular file counts and a dangling one does
    // not.
    return isOwnName(name) && fs::is_regular_file(unitFile(name, ".timer"), ec);
}

std::error_code SystemdUserStore::open(const std::string& name, WorkItem& item)
{
    if (!isOwnName(name)) return invalid();
    std::string timerText;
    if (const std::error_code ec = readUnitFile(unitFile(name, ".timer"), timerText)) return ec;
    std::string serviceText;
    const std::error_code serviceError = readUnitFile(unitFile(name, ".service"), serviceText);
    // A timer without its service file still opens, with an empty command. Other read errors end
    // the call before item is touched.
    if (serviceError && serviceError != std::errc::no_such_file_or_directory) return serviceError;

    const std::vector<UnitLine> timer = parseUnitFile(timerText);
    const std::vector<UnitLine> service = parseUnitFile(serviceText);
    item = WorkItem{};
    item.name = name;
    item.triggers = timerTriggers(timer, &item.otherTimerLines);
    std::string description = valueOf(timer, "Unit", "Description");
    // The timer's description comes first because every save rewrites the timer, while the service
    // is rewritten only with a changed command.
    if (description.empty()) description = valueOf(service, "Unit", "Description");
    item.description = unescapeSpecifiers(description);
    item.commandText = valueOf(service, "Service", "ExecStart");
    return {};
}

std::error_code SystemdUserStore::add(const std::string& name, WorkItem& item)
{
    if (!isOwnName(name)) return invalid();
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) return ec;
    // Either file alone is enough to refuse the name, so a leftover service is not overwritten by
    // a new item.
    if (entryExists(unitFile(name, ".timer")) || entryExists(unitFile(name, ".service")))
        return std::make_error_code(std::errc::file_exists);
    item = WorkItem{};
    item.name = name;
    item.isNew = true;
    return {};
}

std::error_code SystemdUserStore::writeUnits(const WorkItem& item)
{
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) return ec;
    // An unchanged command leaves the service file as it is, including lines this store does not
    // read. Both values are checked before anything is written, so a command that cannot be
    // expressed changes no unit file.
    if (item.commandChanged) {
        const auto execStart = execStartValue(item.program, item.arguments);
        const auto workingDirectory = workingDirectoryValue(item.workingFolder);
        if (!execStart || !workingDirectory) return invalid();
        ec = files::replaceFile(unitFile(item.name, ".service"),
                                serviceUnitText(item.description, *execStart, *workingDirectory));
        if (ec) return ec;
    }
    // The timer follows the service, so a new timer does not appear before the service it starts.
    ec = files::replaceFile(unitFile(item.name, ".timer"),
                            timerUnitText(item.description, item.otherTimerLines, item.triggers));
    if (ec) return ec;

    // A timer without triggers does not load, so only one with triggers is enabled.
    const fs::path link = wantsLink(item.name);
    if (item.triggers.empty()) return removeEntry(link);
    // The target is relative to the wants folder, so "../app-daily.timer" leads back to the timer
    // in folder_.
    const fs::path target = fs::path("..") / (item.name + ".timer");
    // A link that is already right is left alone. A missing link or another kind of entry yields
    // an empty path, which differs from the target, and the error is overwritten by the next call.
    if (fs::read_symlink(link, ec) == target) return {};
    fs::create_directories(link.parent_path(), ec);
    if (ec) return ec;
    return files::replaceSymlink(link, target);
}

std::error_code SystemdUserStore::save(WorkItem& item)
{
    // A new item must bring its command, as writeUnits would otherwise write a timer with no
    // service.
    if (!isOwnName(item.name) || (item.isNew && !item.commandChanged) || !triggersWritable(item)) return invalid();
    if (const std::error_code ec = writeUnits(item)) {
        if (item.isNew) {
            // Leave nothing of an item that never came to be.
            removeEntry(wantsLink(item.name));
            removeEntry(unitFile(item.name, ".timer"));
            removeEntry(unitFile(item.name, ".service"));
        }
        // The flags stay set after a failure, so saving the same item again writes the command
        // again. An item that existed before keeps its files, with whatever was already replaced.
        return ec;
    }
    item.isNew = false;
    item.commandChanged = false;
    // The reload has to come first, or the manager would restart the timer from the definition it
    // read earlier. Without triggers the timer is stopped instead, matching the link removed in
    // writeUnits.
    tellManager({{"daemon-reload"}, {item.triggers.empty() ? "stop" : "restart", item.name + ".timer"}});
    return {};
}

std::error_code SystemdUserStore::remove(const std::string& name)
{
    if (!isOwnName(name)) return invalid();
    // The timer is stopped while its unit file still exists; the reload after the deletion makes
    // the manager forget it.
    tellManager({{"stop", name + ".timer"}});
    std::error_code first;
    // The link goes first, and a failure does not stop the other removals; the caller gets the
    // first error.
    for (const fs::path& path : {wantsLink(name), unitFile(name, ".timer"), unitFile(name, ".service")})
        if (const std::error_code ec = removeEntry(path); ec && !first) first = ec;
    tellManager({{"daemon-reload"}});
    return first;
}

// Runs the calls in order and gives up at the first failure, since later ones build on earlier
// ones, as a restart does on the reload. The failure goes to standard error and not to the caller.
void SystemdUserStore::tellManager(const std::vector<std::vector<std::string>>& calls)
{
    if (!manager_ || !manager_->answers()) return;
    for (const std::vector<std::string>& call : calls) {
        if (const std::error_code ec = manager_->systemctl(call)) {
            std::string command = "systemctl --user";
            for (const std::string& argument : call) command += " " + argument;
            // The files are in place; the manager takes them at its next start.
            std::fprintf(stderr, "%s: %s\n", command.c_str(), ec.message().c_str());
            return;
        }
    }
}

// The store for real use: the user's own unit folder and a manager reached through systemctl.
std::shared_ptr<WorkItemStore> makeSystemWorkItemStore(const std::string& namePrefix)
{
    return std::make_shared<SystemdUserStore>(userUnitFolder(), namePrefix, std::make_shared<SystemctlUserManager>());
}

}  // namespace platform::scheduler
