#pragma once

// A backup task over real source and destination folders, a local storage
// for it and the fake run context, plus helpers for files with set times.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <sys/mount.h>
#include <sys/stat.h>

#include "backup/model/FileUtils.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/storage/local/LocalStorage.h"
#include "tests/backup/runner/FakeRunContext.h"
#include "tests/support/TestEnvironment.h"

namespace runnertest {

namespace fs = std::filesystem;

// An even number of seconds, so the 2-second rounding of file dates keeps it.
inline constexpr std::time_t kBaseTime = 1'700'000'000;

inline void setFileTime(const fs::path& path, std::time_t mtime)
{
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) throw std::runtime_error("utimensat");
}

inline fs::path putFile(const fs::path& path, const std::string& content, std::time_t mtime = kBaseTime)
{
    fs::create_directories(path.parent_path());
    fwtest::writeFile(path, content);
    setFileTime(path, mtime);
    return path;
}

// The names in a folder, sorted; none when it is missing.
inline std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string str(const fs::path& path)
{
    return path.string();
}

// A small tmpfs (or a file system of another kind, with no size when none
// is given) mounted for one test, where the system lets the test mount.
class SmallVolume {
public:
    SmallVolume(const fs::path& where, const char* size, const char* type = "tmpfs") : where_(where)
    {
        fs::create_directories(where);
        const std::string options = size ? std::string("size=") + size : std::string();
        mounted_ = ::mount(type, where.c_str(), type, 0, options.c_str()) == 0;
    }
    ~SmallVolume()
    {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    fs::path where_;
    bool mounted_ = false;
};

class StorageFixture : public testing::Test {
protected:
    StorageFixture()
    {
        fs::create_directories(src);
        fs::create_directories(dst);
        fs::create_directories(work);
        task.ID = "0123456789ABCDEF01234";
        task.SourceFolders.Add(str(src));
        task.DestLocal = str(dst);
        task.PinSettings(std::make_shared<TGlobalSettings>());
        task.LogUseDefault = false;
        task.LogIncludeSkipping = true;
        run.workFolder = str(work) + "/";
    }

    // Storage paths end folders with "/".
    std::string srcRoot() const { return str(src) + "/"; }
    std::string dstRoot() const { return str(dst) + "/"; }
    fs::path indexFile() const { return dst / task.GetIndexFileName(); }

    fwtest::TempDir dir;
    fs::path src = dir / "src";
    fs::path dst = dir / "dst";
    fs::path work = dir / "work";
    TTask task;
    FakeRunContext run;
    TLocalStorage storage{task, run};
};

}  // namespace runnertest
