/*
 * Checks and prepares the destination of a recovery. CheckDestinationDrive keeps the user from
 * writing onto the volume being recovered, openFolder opens the folder for a file and makes a
 * missing root through CreateFolderPath, and roomFor compares a file's size with the free space of
 * that open folder. Failures are reported to the program log or, for a file left out, also through
 * notRecovered.
 */
#include "recovery/engine/recovery/Recovery.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/common/App.h"
#include "recovery/engine/common/MessageFormat.h"
#include "recovery/engine/recovery/RecoveryDestination.h"
#include "recovery/engine/volume/Volume.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSameDriveWarning =
    "The destination folder is on the same drive with the source. You should change the destination location for "
    "recovered files.\nSelect another destination folder for recovered files?";
constexpr const char* kSelectFolderTitle = "Select destination folder for recovered files";

constexpr const char* kNoRoomText =
    "FileRecovery: File '%s' needs %I64d bytes; the destination has %I64d bytes free; not recovered";

}  // namespace

// `path` is changed in place and each new choice is tested again. Cancelling the folder browser
// leaves `path` as it was, so the warning returns; only Cancel in the warning itself gives false.
// Volumes of a kind outside kPhysicalDrive to kFoundVolume pass without a test.
bool CRecovery::CheckDestinationDrive(std::string& path)
{
    const auto volume = volume_ ? volume_ : computer_.CurrentVolume();
    if (!volume || volume->kind < kPhysicalDrive || volume->kind > kFoundVolume) return true;
    const auto prompt = computer_.App().Prompt();
    while (computer_.WritesOntoVolume(*volume, path)) {
        const auto answer = prompt->ShowMessageBox({.caption = "Warning!",
                                                    .text = kSameDriveWarning,
                                                    .icon = platform::ui::MessageIcon::Error,
                                                    .buttons = platform::ui::MessageButtons::OkCancel});
        if (answer != platform::ui::MessageAnswer::Ok) return false;
        if (auto chosen = prompt->BrowseForFolder({kSelectFolderTitle, path})) path = *chosen;
    }
    return true;
}

bool CRecovery::CreateFolderPath(const std::string& path)
{
    std::error_code ec;
    // The search starts at 1 so the leading slash makes no empty prefix. "/a/b" gives "/a", then,
    // with no slash left, the whole "/a/b".
    for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && !fs::is_directory(prefix, ec) && ::mkdir(prefix.c_str(), 0777) != 0 &&
            errno != EEXIST) {
            computer_.Log().Log(CantCreateFolderText(prefix, errno), LogLevel::Error);
            return false;
        }
        if (slash == std::string::npos) break;
    }
    // EEXIST above may also have come from something that is not a folder, so the end result is
    // tested once more.
    return fs::is_directory(path, ec);
}

std::optional<RecoveryFolders::Folder> CRecovery::openFolder(const std::string& root, const std::string& relative)
{
    int error = 0;
    auto folder = folders_.Open(root, relative, error);
    // Only a missing folder is worth a second try; other errors go straight to the log.
    if (!folder && error == ENOENT) {
        // The root itself is missing: made top first, as the user named it.
        if (!CreateFolderPath(root)) return std::nullopt;
        folder = folders_.Open(root, relative, error);
    }
    if (!folder) computer_.Log().Log(CantCreateFolderText(root + relative, error), LogLevel::Error);
    return folder;
}

bool CRecovery::roomFor(const FoundObject& object, int folder, std::uint64_t written)
{
    const std::optional<std::uint64_t> free = FreeBytesOf(folder);
    // Free space that cannot be told does not hold a file back, and an exact fit passes: 4096
    // bytes go into 4096 free, 4097 do not.
    if (!free || written <= *free) return true;
    computer_.Log().Log(Format(kNoRoomText, object.name, static_cast<std::int64_t>(written),
                               static_cast<std::int64_t>(*free)),
                        LogLevel::Error);
    notRecovered(object, "its " + std::to_string(written) + " bytes did not fit in the " + std::to_string(*free) +
                             " bytes the destination had free", LeftOutBy::Destination);
    return false;
}

}  // namespace recovery
