#include "backup/runner/flow/SourceRead.h"

#include "backup/runner/log/RunContext.h"

bool SourceReadWhole(TRunContext& run, const std::string& path, const TFileFacts& before,
                     std::optional<std::int64_t> read)
{
    if (!before.Exists || before.Inode == 0) return true;
    if ((!read || *read == before.Size) && SameUnchangedFile(before, GetFileFacts(path))) return true;
    run.FileChangedWhileRead(path);
    return false;
}
