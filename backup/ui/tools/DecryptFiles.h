#pragma once

// The decrypt wizard's rules and its run, without windows: the step rules of
// its buttons, which files it takes, where a file goes, and the decryption of
// a list of files into a target folder.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::files {
class MountTable;
}

struct TDecryptWizardInput {
    int step = 1;  // 1 to 4
    int rows = 0;
    int selectedRows = 0;
    std::string password;
    bool decryptorSelected = false;
    std::string targetFolder;
};

struct TDecryptWizardState {
    bool backEnabled = false;
    bool nextVisible = true;
    bool finishVisible = false;
    bool nextEnabled = false;
    bool removeEnabled = false;     // the button and the menu item
    bool selectAllEnabled = false;
    bool resetCount = false;        // the decrypted count goes back to 0
    bool showCount = false;         // the finish page shows the count
};

// The rules of CheckState for the step on show. A step without a rule of its
// own for "Next" leaves it enabled: the run ends on the Decrypting page and
// "Next" then leads to the report.
TDecryptWizardState DecryptWizardCheckState(const TDecryptWizardInput& input);

class TExternalEncryptorsSettings;

// The file's name ends in "." and the extension, in any ASCII letter case.
bool HasFileExtension(std::string_view path, std::string_view extension);

// The extensions the wizard lists files of: the chosen decryptor's, or,
// before one is chosen, those of every definition (each once, in list order).
std::vector<std::string> DecryptExtensions(const TExternalEncryptorsSettings& encryptors, const std::string* chosen);

// "3 files with the extension .crypt found", for the files just added.
std::string FoundFilesText(int count, const std::vector<std::string>& extensions);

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

// Decrypts the files one by one, reporting lines and progress. Each file is
// decrypted into a fresh private folder inside its target folder and moved
// over a file of its name only when the decryptor left a regular file there;
// the private folder goes in every case. Folders are made and written only
// where they resolve inside the real target folder, and those the run made
// that hold nothing at its end are removed again.
class TDecryptFilesJob {
public:
    std::function<void(const std::string& line)> OnLine;
    std::function<void(int minimum, int maximum)> OnRange;
    std::function<void(int position)> OnProgress;

    TDecryptOutcome Run(const TDecryptRequest& request, const platform::files::MountTable& mounts);

private:
    void line(const std::string& text);
};
