/*
 * Writes the new bytes to a uniquely named file in the target's folder, flushes them to disk and
 * only then renames it over the target.
 */
#include "recovery/engine/common/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "recovery/engine/common/FileHandle.h"

namespace recovery {

bool ReplaceFileContents(const std::filesystem::path& file, std::span<const std::uint8_t> content)
{
    // A rename cannot cross file systems, hence the same folder; a bare file name has no parent
    // and uses the current one.
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::string name = ".";
    name += file.filename().string();
    name += ".XXXXXX";
    std::string temp = (folder / name).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    CFileHandle handle(fd);
    // mkostemp creates the file readable by its owner only, so the mode is widened here.
    const bool written = ::fchmod(fd, 0644) == 0 && handle.Write(content) && handle.Sync();
    handle.Close();
    if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace recovery
