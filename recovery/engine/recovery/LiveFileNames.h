#pragma once

// The names a volume's live files take in the destination. A live file
// keeps its name, in this run or a later one: a deleted file that would
// take it goes beside it, and the name stays free for the live one.

#include <map>
#include <set>
#include <string>

namespace recovery {

class CVolume;
struct FoundObject;

// A file the volume's file system lists as in use: the user's data, as
// against a deleted file's or a find's guess at it.
bool IsLiveFile(const FoundObject& object);

// The folder below the destination root that the files of a source folder go to.
std::string DestinationFolderOf(const std::string& sourcePath);

class LiveFileNames {
public:
    // A run's start: the names are gathered again, at its first question.
    void Clear();
    // Whether a live file of `volume` goes to the (safe) name `name` in the
    // folder `relative` below the root; `keepFolders` as the run keeps the
    // folder structure.
    bool Taken(CVolume& volume, bool keepFolders, const std::string& relative, const std::string& name);

private:
    void gather(CVolume& volume, bool keepFolders);

    // Per destination folder below the root.
    std::map<std::string, std::set<std::string>> names_;
    bool gathered_ = false;
};

}  // namespace recovery
