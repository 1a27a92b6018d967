#pragma once

// The decrypt wizard's run, without windows: where each file goes and the
// decryption of a list of files into a target folder.

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace platform::files {
class MountTable;
}

// The folder a decrypted file goes to, with a trailing "/": the target folder,
// and with the structure kept the source's folder below its mount point.
std::string DecryptTargetFolder(std::string_view targetFolder, std::string_view sourceFile, bool keepStructure,
                                const platform::files::MountTable& mounts);

// The decrypted file's name: the source's name without its last extension;
// empty when that leaves no usable name ("", "." or "..").
std::string DecryptedFileName(std::string_view sourceFile);

struct TDecryptRequest {
    std::string decryptor;  // definition name
    std::string password;
    std::string targetFolder;
    bool keepStructure = false;
    std::vector<std::string> sources;  // full names, in list order
};

// What one run did with the files it was given: each is decrypted or not.
struct TDecryptOutcome {
    int decrypted = 0;
    int notDecrypted = 0;  // failed, or not reached when the run stopped
    std::string firstFailedFile;
    std::string firstReason;  // why that file was not decrypted
};

// Decrypts the files, reporting lines and progress in list order. A
// decrypted file replaces nothing: where its name is taken, by a file of the
// run or anything already in the folder, it takes the first free
// "name (n).ext", in list order, and the report says so. Folders
// are made and written only where they resolve inside the real target
// folder, and those the run made that hold nothing at its end are removed
// again. A file is made, written and renamed through a descriptor of its
// folder, opened only while its path still leads to the folder checked. The bundled helper's work is done on a few threads at once, each
// file written beside its name and renamed over it once whole and verified;
// another program runs per file, one after the other, each into a fresh
// private folder inside its target folder, and its result is moved over a
// file of its name only when it left a regular file there. A stop lets the
// files being decrypted finish and reaches no others.
class TDecryptFilesJob {
public:
    std::function<void(const std::string& line)> OnLine;
    std::function<void(int minimum, int maximum)> OnRange;
    std::function<void(int position)> OnProgress;
    // On the thread that decrypts the listed file, once its folder was
    // checked and before anything is written (tests change folders here).
    std::function<void(std::size_t index)> OnFileChecked;

    TDecryptOutcome Run(const TDecryptRequest& request, const platform::files::MountTable& mounts,
                        std::stop_token stop = {});
};
