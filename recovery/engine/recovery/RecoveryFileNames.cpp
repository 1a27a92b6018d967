/*
 * Gives a recovered file its name in two steps around the copying: createFile opens it under a
 * temporary name, and nameFile later renames it. Both read nextNumber_, which holds for each
 * folder and safe name the number to try next, and PendingFile carries the choice made in the
 * first step to the second.
 */
#include "recovery/engine/recovery/Recovery.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "recovery/engine/common/App.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/recovery/LiveFileNames.h"
#include "recovery/engine/common/MessageFormat.h"
#include "recovery/engine/recovery/RecoveryDestination.h"
#include "recovery/engine/common/SafeName.h"
#include "recovery/engine/volume/Volume.h"

namespace recovery {
namespace {

constexpr int kCreateFileFailedId = 196;

}  // namespace

std::optional<CRecovery::PendingFile> CRecovery::createFile(const FoundObject& object, int folder,
                                                            const std::string& relative, const std::string& folderPath,
                                                            CFileHandle& output)
{
    // What a run that never ended left here goes before this run writes beside it.
    if (sweptFolders_.insert(folderPath).second) RemoveLeftoverTemporaries(folder);
    PendingFile file;
    file.name = SafeFileName(object.name);
    const int next = nextNumber_[folderPath].try_emplace(file.name, 1).first->second;
    // A live file keeps its name, in this run or a later one: a deleted one
    // that would take it goes beside it, and the name stays free for the live one.
    file.besideLive = next == 1 && object.Is(found_flags::kDeleted) &&
                      liveNames_.Taken(*volume_, keepFolders_, relative, file.name);
    int error = 0;
    auto temporary = CreateTemporaryFile(folder, file.name, output, error);
    if (!temporary) {
        computer_.Log().Log(FormatTranslated(kCreateFileFailedId, folderPath + file.name), LogLevel::Error);
        notRecovered(object, "the file could not be made: " + std::string(std::strerror(error)),
                     LeftOutBy::Destination);
        return std::nullopt;
    }
    file.temporary = std::move(*temporary);
    // Only what the name would be now; nameFile settles it and may end on a later number.
    file.planned = FirstFreeName(folder, file.name, file.besideLive ? 2 : next);
    return file;
}

std::optional<std::string> CRecovery::nameFile(const FoundObject& object, int folder, const std::string& folderPath,
                                               const PendingFile& file)
{
    int& next = nextNumber_[folderPath].try_emplace(file.name, 1).first->second;
    int from = file.besideLive ? 2 : next;
    int error = 0;
    auto named = NameTemporaryFile(folder, file.temporary, file.name, error, from);
    // A file put beside a live one does not move the shared number. With a live "a.txt", the
    // deleted one starts at 2 and the count stays at 1, so the live file still tries "a.txt"
    // first.
    if (!file.besideLive) next = from;
    if (named) return named;
    ::unlinkat(folder, file.temporary.c_str(), 0);
    computer_.Log().Log(FormatTranslated(kCreateFileFailedId, folderPath + file.name), LogLevel::Error);
    notRecovered(object, "the file could not be given its name: " + std::string(std::strerror(error)),
                 LeftOutBy::Destination);
    return std::nullopt;
}

}  // namespace recovery
