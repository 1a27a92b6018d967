#pragma once

// The decrypt wizard's rules without windows: the step rules of its buttons
// and which files it takes. Its run is the runner's.

#include <string>
#include <string_view>
#include <vector>

#include "backup/runner/decrypt/DecryptFilesJob.h"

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
