#include "backup/runner/decrypt/DecryptFilesJob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "backup/crypt/CryptFile.h"
#include "backup/model/FileUtils.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/language.h"
#include "backup/runner/files/RootGuard.h"
#include "backup/runner/archive/ExternalEncryptor.h"
#include "backup/runner/decrypt/DecryptTargets.h"
#include "platform/core/UniqueFd.h"
#include "platform/files/MountTable.h"
#include "platform/files/RenameNoReplace.h"

namespace fs = std::filesystem;

namespace {

std::string withSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string withoutSlash(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

std::string DecryptTargetFolder(std::string_view targetFolder, std::string_view sourceFile, bool keepStructure,
                                const platform::files::MountTable& mounts)
{
    std::string folder = withSlash(std::string(targetFolder));
    if (!keepStructure) return folder;
    const fs::path source = fs::absolute(fs::path(sourceFile)).lexically_normal();
    const std::string below = ExtractPathNoRoot(source.parent_path().string(), mounts);
    if (!below.empty()) folder += withSlash(below);
    return folder;
}

std::string DecryptedFileName(std::string_view sourceFile)
{
    const std::string name = fs::path(sourceFile).filename().string();
    const std::size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    if (stem.empty() || stem == "." || stem == "..") return {};
    return stem;
}

namespace {

// A listed file as the run decided for it in list order, before anything
// was decrypted.
struct TPlannedFile {
    std::string folder;  // with a trailing "/"
    std::string wanted;  // the name the decrypted file would have
    std::string name;    // the free name it was given (`wanted` when that was free)
    std::string reason;  // set: not decrypted, for this reason
    const TTargetFolder* target = nullptr;
};

struct TFileResult {
    bool done = false;
    bool decrypted = false;
    std::string reason;
    bool passwordRefused = false;  // the bundled helper refused the password (or a damaged file)
    std::string name;              // decrypted: the name it took
};

// One run: the files are planned in list order (their folders checked and
// made once each), then decrypted, by a few threads when the decryptor's
// work is done in this process, else one by one, and reported in list order
// whichever file is done first.
class TDecryptRun {
public:
    TDecryptRun(const TDecryptRequest& request, const platform::files::MountTable& mounts, std::stop_token stop,
                TExternalEncryptor& encryptor, std::function<void(const std::string&)> line,
                std::function<void(int)> progress, std::function<void(std::size_t)> checked)
        : request_(request),
          mounts_(mounts),
          stop_(std::move(stop)),
          encryptor_(encryptor),
          line_(std::move(line)),
          progress_(std::move(progress)),
          checked_(std::move(checked)),
          root_(withSlash(request.targetFolder))
    {
    }

    TDecryptOutcome Run()
    {
        keys_ = encryptor_.DecryptKeys();
        plan();
        results_.resize(planned_.size());
        {
            std::vector<std::jthread> pool;
            if (keys_) pool = startPool();
            report();
        }
        const bool finished = !stopAt_ && !passwordRefused_ && reached_ == planned_.size();
        if (stopAt_) {
            line_(stopText());
            noteFailure(request_.sources[*stopAt_], stopText() + " (" + std::system_category().message(stopError_) + ")");
            outcome_.notDecrypted += static_cast<int>(request_.sources.size() - *stopAt_ - 1);
        }
        removeEmptyFoldersMade();
        if (finished) line_(GetLangString("Decryption finished.", "strDecryptLogFinish"));
        return outcome_;
    }

private:
    void removeEmptyFoldersMade()
    {
        made_.RemoveEmpty([&](const std::string& path) {
            // Inside the target folder, or made on the way to the target folder itself.
            return inside(path, TLastComponent::Kept) || root_.starts_with(withSlash(path));
        });
    }

    bool inside(const std::string& folder, TLastComponent last) const
    {
        return realRoot_ && StaysInsideRealRoot(withoutSlash(folder), withoutSlash(root_), *realRoot_, last, true);
    }

    std::string stopText() const
    {
        return FormatLangText("Can't create folder %s", "strCantCreateFolder", {stopFolder_});
    }

    static std::string outsideReason()
    {
        return GetLangString("its folder leads out of the target folder", "strDecryptReasonOutside");
    }

    // Checked, and made with the folders above it, once per run.
    const TTargetFolder& prepare(const std::string& folder)
    {
        auto [it, added] = folders_.try_emplace(folder);
        TTargetFolder& target = it->second;
        if (!added) return target;
        if (!inside(folder, TLastComponent::Resolved)) {
            target.state = TTargetFolder::State::Outside;
        } else if (!made_.Make(withoutSlash(folder))) {
            target.state = TTargetFolder::State::NotMade;
            target.error = errno;
        } else if (!inside(folder, TLastComponent::Resolved)) {
            target.state = TTargetFolder::State::Unusable;
            target.reason = outsideReason();
        } else {
            identify(folder, target);
        }
        return target;
    }

    // Checked again as opened: a link put in its path between the check
    // and the opening leads out of the real root.
    void identify(const std::string& folder, TTargetFolder& target) const
    {
        platform::UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat status {};
        if (!fd || ::fstat(fd.get(), &status) != 0) {
            target.state = TTargetFolder::State::Unusable;
            target.reason = std::system_category().message(errno);
            return;
        }
        const std::optional<fs::path> real = DescriptorRealPath(fd.get());
        if (!real || !IsLexicallyBelow(real->string(), realRoot_->string(), true)) {
            target.state = TTargetFolder::State::Unusable;
            target.reason = outsideReason();
            return;
        }
        target.device = status.st_dev;
        target.inode = status.st_ino;
    }

    void plan()
    {
        for (std::size_t index = 0; index < request_.sources.size(); ++index) {
            const std::string& source = request_.sources[index];
            TPlannedFile file;
            file.folder = DecryptTargetFolder(request_.targetFolder, source, request_.keepStructure, mounts_);
            // The target folder itself is where every row's folder must lead.
            if (!realRoot_) {
                if (!made_.Make(withoutSlash(root_))) return stop(index, file.folder, errno);
                realRoot_ = ExistingRealPath(withoutSlash(root_));
            }
            const TTargetFolder& target = prepare(file.folder);
            file.wanted = DecryptedFileName(source);
            if (target.state == TTargetFolder::State::Outside)
                file.reason = outsideReason();
            else if (target.state == TTargetFolder::State::NotMade)
                return stop(index, file.folder, target.error);
            else if (file.wanted.empty())
                file.reason = GetLangString("its name leaves no name for the decrypted file", "strDecryptReasonNoName");
            else if (target.state == TTargetFolder::State::Unusable)
                file.reason = target.reason;
            file.target = &target;
            // Names are given in list order, so the first file listed keeps its own.
            if (file.reason.empty()) {
                const platform::UniqueFd folder(::open(file.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                file.name = names_.Take(target, folder.get(), file.wanted);
                if (file.name.empty())
                    file.reason = GetLangString("every free name for it is taken", "strDecryptReasonNoFreeName");
                else
                    todo_.push_back(index);
            }
            planned_.push_back(std::move(file));
        }
    }

    void stop(std::size_t index, const std::string& folder, int error)
    {
        stopAt_ = index;
        stopFolder_ = folder;
        stopError_ = error;
    }

    std::vector<std::jthread> startPool()
    {
        const std::size_t threads =
            std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, std::max<std::size_t>(todo_.size(), 1));
        std::vector<std::jthread> pool;
        pool.reserve(threads);
        for (std::size_t i = 0; i < threads; ++i) {
            std::lock_guard lock(mutex_);
            ++running_;
            try {
                pool.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // No thread to be had: those started do the work, or this one alone.
                --running_;
                break;
            }
        }
        pooled_ = !pool.empty();
        return pool;
    }

    void work()
    {
        for (std::size_t at = nextTodo_++; at < todo_.size(); at = nextTodo_++) {
            if (stop_.stop_requested()) break;
            const std::size_t index = todo_[at];
            TFileResult result = decrypt(index);
            result.done = true;
            {
                std::lock_guard lock(mutex_);
                results_[index] = std::move(result);
            }
            done_.notify_one();
        }
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        done_.notify_one();
    }

    // The file's result, once a thread has it; not done when the run
    // stopped before reaching it.
    TFileResult resultOf(std::size_t index)
    {
        if (!planned_[index].reason.empty()) return {true, false, planned_[index].reason};
        if (!pooled_) {
            if (stop_.stop_requested()) return {};
            TFileResult result = decrypt(index);
            result.done = true;
            return result;
        }
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return results_[index].done || running_ == 0; });
        return std::move(results_[index]);
    }

    // A file the bundled helper refuses is refused for a wrong password or
    // for damage alike. The password is taken for refused only when no file
    // of the list opens with it: until one does, the files reached wait, in
    // list order, and are told as they are once one opens; when none does,
    // the refusals are said in one line.
    void report()
    {
        std::vector<std::pair<std::size_t, TFileResult>> waiting;
        bool opened = !keys_;
        for (std::size_t index = 0; index < planned_.size(); ++index) {
            TFileResult result = resultOf(index);
            if (result.done) {
                ++reached_;
                progress_(static_cast<int>(index));
            }
            if (!opened && !result.decrypted) {
                waiting.emplace_back(index, std::move(result));
                continue;
            }
            if (!opened) {
                opened = true;
                for (const auto& [earlier, told] : waiting) tell(earlier, told);
                waiting.clear();
            }
            tell(index, result);
        }
        // A run that stopped before every file was tried cannot tell.
        const bool everyFileTried = !stopAt_ && reached_ == planned_.size();
        const bool refused = everyFileTried && std::any_of(waiting.begin(), waiting.end(), [](const auto& entry) {
                                 return entry.second.passwordRefused;
                             });
        if (!refused) {
            for (const auto& [index, result] : waiting) tell(index, result);
            return;
        }
        passwordRefused_ = true;
        line_(GetLangString("The password was refused: no file of the list opens with it, so none was decrypted.",
                            "strDecryptLogNoFileOpens"));
        for (const auto& [index, result] : waiting) {
            if (result.passwordRefused)
                noteFailure(request_.sources[index], GetLangString("the password was refused", "strDecryptReasonPassword"));
            else
                tell(index, result);
        }
    }

    // The report lines and counts of one file, in list order.
    void tell(std::size_t index, const TFileResult& result)
    {
        const std::string& source = request_.sources[index];
        if (!result.done) {
            noteFailure(source, GetLangString("the run stopped before it", "strDecryptReasonStopped"));
            return;
        }
        line_(FormatLangText("Decrypting file \"%s\".", "strDecryptLogFile", {source}));
        if (result.decrypted) {
            ++outcome_.decrypted;
            const TPlannedFile& file = planned_[index];
            if (result.name != file.wanted)
                line_(FormatLangText("Kept as \"%s\": the name \"%s\" was taken.", "strDecryptLogKeptAs",
                                     {file.folder + result.name, file.wanted}));
            return;
        }
        line_(FormatLangText("Error decrypting file \"%s\".", "strDecryptLogError", {source}) + " (" + result.reason +
              ")");
        noteFailure(source, result.reason);
    }

    void noteFailure(const std::string& source, const std::string& reason)
    {
        if (outcome_.notDecrypted++ == 0) {
            outcome_.firstFailedFile = source;
            outcome_.firstReason = reason;
        }
    }

    static TFileResult failed(std::string reason) { return {false, false, std::move(reason)}; }
    static TFileResult decrypted(std::string name) { return {false, true, {}, false, std::move(name)}; }

    // Tries of a file whose free name something else took before it was written.
    static constexpr int kNameAttempts = 100;

    static void keepTimeOf(const std::string& source, int folder, const std::string& name)
    {
        struct stat status {};
        if (::stat(source.c_str(), &status) != 0) return;
        const timespec times[2] = {{0, UTIME_OMIT}, status.st_mtim};
        ::utimensat(folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    TFileResult decrypt(std::size_t index)
    {
        const TPlannedFile& file = planned_[index];
        const std::string& source = request_.sources[index];
        try {
            // Still the folder that was checked: nothing put a link in its way since. Whatever
            // takes its path from now on, the file is made, written and renamed through this
            // descriptor (one per file: a run may lead to more folders than a process may open).
            const platform::UniqueFd folder(::open(file.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            struct stat status {};
            if (!folder || ::fstat(folder.get(), &status) != 0 || status.st_dev != file.target->device ||
                status.st_ino != file.target->inode)
                return failed(outsideReason());
            if (checked_) checked_(index);
            TFileResult result;
            if (keys_) {
                // Written beside its name and renamed onto it only once whole and verified, and
                // only while nothing has it: a name taken meanwhile passes to the next free one.
                std::string name = file.name;
                vkcrypt::Result done;
                for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
                    done = keys_->decryptInto(source, folder.get(), name, file.folder + name, vkcrypt::Existing::Keep);
                    if (done.status != vkcrypt::Status::NameTaken) break;
                    name = names_.Take(*file.target, folder.get(), file.wanted);
                    if (name.empty()) break;
                }
                result = done ? decrypted(name) : failed(HelperConsoleLine(done));
                result.passwordRefused = !done && done.status == vkcrypt::Status::BadPassword;
            } else {
                result = decryptStaged(source, file, folder.get());
            }
            // A decrypted file carries the time of the file it came from.
            if (result.decrypted) keepTimeOf(source, folder.get(), result.name);
            return result;
        } catch (const std::exception& error) {
            return failed(error.what());
        }
    }

    // Another program may leave anything, or part of a file: it writes into
    // a private folder, and only a regular file it left takes the name.
    TFileResult decryptStaged(const std::string& source, const TPlannedFile& file, int folder)
    {
        TStagingFolder staging(folder);
        if (!staging.made()) return failed(std::system_category().message(errno));
        std::string into = staging.path() + "/" + file.name;
        const bool ran = encryptor_.Decrypt(source, into);
        const platform::UniqueFd staged(
            ::openat(folder, staging.name().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (!ran || !staged || ::fstatat(staged.get(), file.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode)) {
            // The decryptor's last line says why (a wrong password, say).
            const std::string said = encryptor_.LastConsoleLine();
            return failed(!said.empty() ? said
                                        : GetLangString("the decryptor gave no decrypted file", "strDecryptReasonNoFile"));
        }
        // Put in place only while nothing has the name.
        std::string name = file.name;
        for (int attempt = 0;; ++attempt) {
            const int error = platform::files::renameNoReplaceAt(staged.get(), file.name.c_str(), folder, name.c_str());
            if (error == 0) return decrypted(name);
            if (error != EEXIST || attempt + 1 >= kNameAttempts) return failed(std::system_category().message(error));
            name = names_.Take(*file.target, folder, file.wanted);
            if (name.empty()) return failed(std::system_category().message(error));
        }
    }

    const TDecryptRequest& request_;
    const platform::files::MountTable& mounts_;
    std::stop_token stop_;
    TExternalEncryptor& encryptor_;
    std::function<void(const std::string&)> line_;
    std::function<void(int)> progress_;
    std::function<void(std::size_t)> checked_;
    const std::string root_;
    std::shared_ptr<vkcrypt::Keyring> keys_;

    std::optional<fs::path> realRoot_;
    TMadeFolders made_;
    std::map<std::string, TTargetFolder> folders_;  // nodes stay put: files point at them
    std::vector<TPlannedFile> planned_;
    std::optional<std::size_t> stopAt_;
    std::string stopFolder_;
    int stopError_ = 0;

    TNameBook names_;
    std::vector<std::size_t> todo_;  // the files to decrypt, in list order
    std::atomic<std::size_t> nextTodo_ = 0;
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<TFileResult> results_;
    std::size_t running_ = 0;
    bool pooled_ = false;

    std::size_t reached_ = 0;
    bool passwordRefused_ = false;
    TDecryptOutcome outcome_;
};

}  // namespace

TDecryptOutcome TDecryptFilesJob::Run(const TDecryptRequest& request, const platform::files::MountTable& mounts,
                                      std::stop_token stop)
{
    // A task that only carries the decryption parameters.
    TTask task;
    task.CryptUse = true;
    task.CryptType = request.decryptor;
    task.CryptPassword = request.password;
    TExternalEncryptor encryptor(task, nullptr);

    const auto line = [this](const std::string& text) {
        if (OnLine) OnLine(text);
    };
    line(FormatLangText("Using decryption algorithm %s.", "strDecryptLogUsing", {request.decryptor}));
    line(FormatLangText("Decrypting to %s.", "strDecryptLogTo", {withSlash(request.targetFolder)}));
    line(GetLangString("Decryption started.", "strDecryptLogStart"));
    if (OnRange) OnRange(0, static_cast<int>(request.sources.size()) - 1);
    if (OnProgress) OnProgress(0);

    TDecryptRun run(
        request, mounts, std::move(stop), encryptor, line,
        [this](int position) {
            if (OnProgress) OnProgress(position);
        },
        OnFileChecked);
    return run.Run();
}
