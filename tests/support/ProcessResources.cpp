#include "tests/support/ProcessResources.h"

#include "platform/core/LastingDescriptors.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fwtest {
namespace {

// Work a test started may still be ending on other threads (a pool thread
// closing its file, a child process told to stop): what is gone within
// this time was not left behind.
template <typename Check>
auto settled(Check check)
{
    using namespace std::chrono_literals;
    auto found = check();
    for (int attempt = 0; attempt < 100 && !found.empty(); ++attempt) {
        std::this_thread::sleep_for(20ms);
        found = check();
    }
    return found;
}

std::string linkTarget(const std::string& path)
{
    char buffer[4096];
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    return length < 0 ? std::string("?") : std::string(buffer, static_cast<std::size_t>(length));
}

class OpenDescriptors : public StateAspect {
public:
    void take() override { descriptors_ = current(); }
    std::vector<std::string> differences() override
    {
        const auto left = settled([this] { return leftOpen(); });
        std::vector<std::string> lines;
        for (const auto& [descriptor, target] : left)
            lines.push_back("descriptor " + std::to_string(descriptor) + " (" + target + ") left open");
        return lines;
    }
    // A descriptor left open may belong to something that still uses it:
    // closing it here could close what a later open gets instead.
    void restore() override {}

    // Open now, with what each names.
    static std::map<int, std::string> current()
    {
        std::map<int, std::string> descriptors;
        DIR* folder = ::opendir("/proc/self/fd");
        if (!folder) return descriptors;
        const int own = ::dirfd(folder);
        while (const dirent* entry = ::readdir(folder)) {
            char* end = nullptr;
            const long descriptor = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0' || descriptor == own) continue;
            // What the process keeps for its whole life (the child reaper's
            // wake-up, the end-signal pipe), noted by its maker.
            if (platform::isKeptForProcess(static_cast<int>(descriptor))) continue;
            std::string target = linkTarget(std::string("/proc/self/fd/") + entry->d_name);
            // Qt's MIME database keeps each cache it read open for the
            // process, the user's own too once a test has made one, also
            // after a newer one has replaced it.
            if (target.ends_with("/mime/mime.cache") || target.ends_with("/mime/mime.cache (deleted)")) continue;
            descriptors.emplace(static_cast<int>(descriptor), std::move(target));
        }
        ::closedir(folder);
        return descriptors;
    }

private:
    std::map<int, std::string> leftOpen() const
    {
        std::map<int, std::string> left;
        for (const auto& [descriptor, target] : current()) {
            const auto was = descriptors_.find(descriptor);
            if (was != descriptors_.end() && was->second == target) continue;
            left.emplace(descriptor, target);
        }
        return left;
    }
    std::map<int, std::string> descriptors_;
};

class ChildProcesses : public StateAspect {
public:
    void take() override { children_ = current(); }
    std::vector<std::string> differences() override
    {
        left_ = settled([this] { return started(); });
        std::vector<std::string> lines;
        for (const auto& [pid, child] : left_)
            lines.push_back("child process " + std::to_string(pid) + " (" + child.name + ") " +
                            (child.state == 'Z' ? "ended but was not waited for" : "left running"));
        return lines;
    }
    // The next test must not inherit them, nor a zombie in their place.
    void restore() override
    {
        for (const auto& [pid, child] : left_) {
            if (child.state != 'Z') ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        left_.clear();
    }

private:
    struct Child {
        std::string name;
        char state = '?';
    };

    std::map<pid_t, Child> started() const
    {
        std::map<pid_t, Child> started;
        for (const auto& [pid, child] : current())
            if (!children_.count(pid)) started.emplace(pid, child);
        return started;
    }
    // Every process whose parent is this one, whichever thread started it.
    static std::map<pid_t, Child> current()
    {
        std::map<pid_t, Child> children;
        const pid_t self = ::getpid();
        DIR* folder = ::opendir("/proc");
        if (!folder) return children;
        while (const dirent* entry = ::readdir(folder)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0') continue;
            std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // pid (name) state ppid ...; the name may hold spaces and ')'.
            const std::size_t open = line.find('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
            const char state = line[close + 2];
            const long parent = std::strtol(line.c_str() + close + 4, nullptr, 10);
            if (parent == self)
                children.emplace(static_cast<pid_t>(pid), Child{line.substr(open + 1, close - open - 1), state});
        }
        ::closedir(folder);
        return children;
    }
    std::map<pid_t, Child> children_;
    std::map<pid_t, Child> left_;
};

}  // namespace

std::unique_ptr<StateAspect> openDescriptorsAspect()
{
    return std::make_unique<OpenDescriptors>();
}

std::unique_ptr<StateAspect> childProcessesAspect()
{
    return std::make_unique<ChildProcesses>();
}

}  // namespace fwtest
