/*
 * Keeps per-path counts of consecutive misses in a small state file. The first miss loads the
 * earlier counts, which then stay unchanged while this run's own map grows beside them; saving
 * writes that second map alone.
 */
#include "backup/runner/log/ChangingFiles.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "backup/runner/log/LogFile.h"
#include "platform/core/ProgramFolder.h"

namespace fs = std::filesystem;

// Each file as its count and its path, both ended by a NUL: a name may hold
// any other byte.

fs::path TChangingFiles::StateOf(const std::string& taskId)
{
    return platform::userStateHome() / kLogFolderName / "changing" / taskId;
}

std::map<std::string, int> TChangingFiles::Load() const
{
    std::map<std::string, int> counts;
    // With no state file the stream fails at once and the counts come back empty.
    std::ifstream in(state_, std::ios::binary);
    std::string count, path;
    while (std::getline(in, count, '\0') && std::getline(in, path, '\0')) {
        try {
            const int runs = std::stoi(count);
            if (runs > 0 && !path.empty()) counts[path] = runs;
        } catch (const std::exception&) {
            // A damaged count starts again from none.
        }
    }
    return counts;
}

int TChangingFiles::Missed(const std::string& path)
{
    if (!before_) before_ = Load();
    // A path missed twice in one run gets the same number again, so each run adds at most one.
    if (const auto known = missed_.find(path); known != missed_.end()) return known->second;
    const auto earlier = before_->find(path);
    // A path loaded with 2 gives 3 here, which equals kRunsBeforeError; an unknown one gives 1.
    return missed_[path] = (earlier == before_->end() ? 0 : earlier->second) + 1;
}

void TChangingFiles::Save(bool completed)
{
    if (!completed) return;
    std::error_code ec;
    if (missed_.empty()) {
        fs::remove(state_, ec);
        return;
    }
    fs::create_directories(state_.parent_path(), ec);
    const fs::path written = state_.string() + ".new";
    {
        std::ofstream out(written, std::ios::binary | std::ios::trunc);
        for (const auto& [path, runs] : missed_) out << runs << '\0' << path << '\0';
        // A failed write drops only the new file; the earlier counts stay in place.
        if (!out.flush()) {
            fs::remove(written, ec);
            return;
        }
    }
    fs::rename(written, state_, ec);
}
