#pragma once

// What the worker thread compresses through: the built-in ZIP writer or an
// external archiver. Archive paths lie in the run's work folder.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backup/model/FileUtils.h"
#include "backup/runner/archive/CustomLauncher.h"

class TFilesList;

class TCustomCompressor : public TCustomExternalLauncher {
public:
    using TCustomExternalLauncher::TCustomExternalLauncher;

    // Compresses one file into an archive of its own. True only when the
    // archive exists at `archive` and holds the file: an archive left empty
    // is a failure, so that a move never deletes a source that was not stored.
    virtual bool CompressFile(const std::string& file, const std::string& archive) = 0;

    // Compresses every entry of the list (files, and folders given with a
    // trailing "/") into one archive. True when the archive exists at
    // `archive`; `stored` then holds one flag per entry of the list, set for
    // each entry the archive holds (an external archiver that succeeds
    // counts all of them). A move deletes only the sources flagged here.
    virtual bool CompressFiles(const TFilesList& files, const std::string& archive, std::vector<bool>& stored) = 0;

    // A source of the last compression as the compressor left it: `asRead`
    // with the compressor's own change to it (its archive attribute cleared)
    // taken in, so that a move does not take that change for another's.
    // `asRead` itself where it made none, or where the file changed otherwise.
    virtual TFileFacts AsLeft(const std::string& /*file*/, const TFileFacts& asRead) const { return asRead; }
    // Whether the last archive holds `file` as it was before it grew while
    // read, judged so by the compressor itself (SourceReadWhole): a later
    // look, which finds it longer, does not judge it again.
    virtual bool ReadJudged(const std::string& /*file*/) const { return false; }

    // Why the last compression left the file out; empty when it does not say.
    virtual std::string LeftOutReason(const std::string& /*file*/) const { return {}; }

    // What CarryOver took into the run's archive: the files carried over,
    // and whether `earlier` was read whole for the rest. Where it was not (it
    // could not be opened, or an entry did not read back to its CRC), it may
    // hold copies the run's archive lacks.
    struct TCarried {
        std::vector<std::string> files;
        bool earlierRead = true;
    };
    // Copies into `archive` (the one CompressFiles made) the entries of the
    // archive it replaces, `earlier`, of those of `files` it holds: a file
    // this run could not read keeps the copy the backup held of it. None
    // where the compressor cannot.
    virtual TCarried CarryOver(const std::string& /*archive*/, const std::string& /*earlier*/,
                               const std::vector<std::string>& /*files*/)
    {
        return {};
    }
    // Whether CarryOver can carry entries at all (it reads the earlier archive).
    virtual bool CarriesOver() const { return false; }

    // Whether the task's archive password reaches the archives it makes.
    virtual bool TakesPassword() const { return true; }

    // How the run looked at a file before the archive read it, where it did
    // (CompressFiles then stores it only while it is unchanged since).
    using TLookedAt = std::function<std::optional<TFileFacts>(const std::string& file)>;
    void SetLookedAt(TLookedAt lookedAt) { lookedAt_ = std::move(lookedAt); }

protected:
    TLookedAt lookedAt_;
};
