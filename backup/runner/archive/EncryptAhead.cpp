#include "backup/runner/archive/EncryptAhead.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/archive/Encryptor.h"
#include "platform/files/ThrottledCopy.h"

namespace files = platform::files;

namespace {

// One at a time: the scan hands each to the encryptor, which renames it away.
constexpr const char* kTakenName = ".encrypt-ahead.crypt";

platform::UniqueFd OpenFolder(const std::string& folder)
{
    return platform::UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

TMakeAhead EncryptingAhead(TCustomEncryptor& encryptor)
{
    return [&encryptor](const std::string& source, int folder, const files::CopyOptions& options,
                        platform::UniqueFd& made) {
        made.reset();
        platform::UniqueFd out;
        if (const int refused = files::makeUnnamedFile(folder, out)) return refused;
        // Asked between chunks: holds while paused, ends once not wanted.
        const auto keepGoing = [&] {
            return !(options.cancel && options.cancel->load()) && (!options.progress || options.progress(0, 0));
        };
        if (!encryptor.EncryptAheadInto(source, out.get(), keepGoing)) return EIO;
        // It takes its source's last-write time here, before it has a name,
        // so that the scan need not set it once it is in place.
        struct stat status {};
        if (::stat(source.c_str(), &status) != 0) return errno ? errno : EIO;
        const timespec times[2] = {{0, UTIME_OMIT}, status.st_mtim};
        if (::futimens(out.get(), times) != 0) return errno ? errno : EIO;
        if (const int failed = files::flushUnnamedFile(out)) return failed;
        made = std::move(out);
        return 0;
    };
}

std::unique_ptr<TCopyAhead> EncryptIntoWorkFolder(TCustomEncryptor& encryptor, const std::string& workFolder,
                                                  std::shared_ptr<THelperQueue> queue,
                                                  const std::atomic<bool>& cancel, std::function<void()> hold)
{
    const int helpers = queue ? queue->Threads() : 0;
    if (helpers < 1 || workFolder.empty() || !OpenFolder(workFolder)) return nullptr;
    // The work folder is often memory: fewer bytes ahead than copies in place hold.
    TCopyAhead::Limits limits;
    limits.bytes = std::int64_t{64 << 20} * helpers;
    limits.helpersLink = false;
    TCopyAhead::EarlyFolder into = [workFolder](const std::string&) { return OpenFolder(workFolder); };
    return std::make_unique<TCopyAhead>(std::move(queue), cancel, std::move(hold), limits, std::move(into),
                                        TCopyAhead::Product{EncryptingAhead(encryptor), {}});
}

std::optional<std::string> TakeEncryptedAhead(TCopyAhead& ahead, const std::string& source,
                                              const std::string& workFolder)
{
    std::optional<TCopyAhead::Made> made = ahead.Take(source, source);
    if (!made || !made->copy) return std::nullopt;
    const platform::UniqueFd folder = OpenFolder(workFolder);
    if (!folder) return std::nullopt;
    int linked = files::linkUnnamedFile(made->copy, folder.get(), kTakenName);
    // A name a failed turn left is taken again.
    if (linked == EEXIST && ::unlinkat(folder.get(), kTakenName, 0) == 0)
        linked = files::linkUnnamedFile(made->copy, folder.get(), kTakenName);
    if (linked != 0) return std::nullopt;
    return localstorage::WithTrailingSlash(workFolder) + kTakenName;
}
