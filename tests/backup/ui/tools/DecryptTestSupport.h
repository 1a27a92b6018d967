/*
 * Gives the decrypt tests an isolated set of settings, temporary folders and fake dialogs, with a
 * shell script in the place of a real decryptor. The fixture's constructor swaps the fakes in and
 * publishes a definition that runs the script, and its destructor puts back what it replaced. A
 * test writes input with encrypted(), then either calls run() for the bare job or drives the
 * window itself. The folder helpers look at what a run left on disk.
 */
#pragma once

// What the decrypt tests share: a stand-in decryptor defined in the settings,
// a source and a target folder, and the run without the window.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/ui/tools/DecryptFiles.h"
#include "platform/files/MountTable.h"
#include "platform/ui/FakeFileChooser.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "tests/support/ProcessTestSupport.h"
#include "tests/support/TestEnvironment.h"

namespace decrypttest {

namespace fs = std::filesystem;
using platform::files::MountEntry;
using platform::files::MountTable;

constexpr const char* kStandIn = "Stand-in";

// Decrypts by copying, or fails as the file's name or the password says.
constexpr const char* kStandInScript = R"SH(src="$1"; dst="$2"
[ "$3" = pw ] || { echo "stand-in: wrong password" >&2; exit 1; }
case "$(basename "$src")" in
  fail*) exit 9 ;;
  empty*) exit 0 ;;
  half*) head -c 3 "$src" > "$dst"; exit 1 ;;
  *) cp "$src" "$dst" ;;
esac
)SH";

// Every folder below the folder, as paths relative to it, sorted.
inline std::vector<std::string> foldersBelow(const fs::path& folder)
{
    std::vector<std::string> folders;
    std::error_code error;
    // An error ends the walk instead of throwing, so a folder that does not exist gives an empty
    // list.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_directory()) folders.push_back(it->path().lexically_relative(folder).string());
    std::sort(folders.begin(), folders.end());
    return folders;
}

// Full paths of the entries at any depth whose names begin with ".decrypt-", in the order the walk
// meets them.
inline std::vector<std::string> stagingLeft(const fs::path& folder)
{
    std::vector<std::string> left;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().rfind(".decrypt-", 0) == 0) left.push_back(it->path().string());
    return left;
}

// The fakes and the settings are process-wide, so two of these fixtures must not be alive at once.
class DecryptFixture : public testing::Test {
protected:
    DecryptFixture()
    {
        previousBoxes_ = platform::ui::installMessageBoxes(boxes);
        previousChooser_ = platform::ui::installFileChooser(chooser);
        LoadSettings();
        const fs::path script = fwtest::writeScript(dir / "standin", kStandInScript);
        // The three placeholders become the script's $1, $2 and $3: the source, the destination
        // and the password.
        addDefinition(kStandIn, script.string() + " %%S %%D %%P");
        // Only the source is created here, so a test can tell whether a run made the target
        // folder.
        fs::create_directories(source);
    }
    ~DecryptFixture() override
    {
        platform::ui::installMessageBoxes(previousBoxes_);
        platform::ui::installFileChooser(previousChooser_);
        GlobalSettings() = TGlobalSettings{};
        PublishSettings();
    }

    static void addDefinition(const std::string& name, const std::string& decrypt, const std::string& crypt = "")
    {
        auto item = std::make_unique<TExternalEncryptorSettings>();
        // The last entry is the extension, written without its dot.
        item->SetCommands({name, "", crypt, decrypt, "crypt"});
        GlobalSettings().ExternalEncryptors.Add(std::move(item));
        PublishSettings();
    }

    fs::path encrypted(const std::string& name, const std::string& bytes = "plain bytes")
    {
        // The name may hold subfolders, as in "sub/b.GPG", and these are made first.
        fs::create_directories((source / name).parent_path());
        fwtest::writeFile(source / name, bytes);
        return source / name;
    }

    struct Result {
        int count = 0;  // files decrypted
        TDecryptOutcome outcome;
        std::vector<std::string> lines;
    };
    Result run(const std::vector<fs::path>& files, bool keep = false, const std::string& decryptor = kStandIn,
               const std::string& password = "pw")
    {
        TDecryptRequest request;
        request.decryptor = decryptor;
        request.password = password;
        request.targetFolder = target.string();
        request.keepStructure = keep;
        for (const fs::path& file : files) request.sources.push_back(file.string());
        Result result;
        TDecryptFilesJob job;
        // The callback writes into the local result, which outlives the job's run.
        job.OnLine = [&](const std::string& line) { result.lines.push_back(line); };
        // One writable root mount stands for the whole disk, so the outcome does not depend on the
        // machine's own mounts.
        result.outcome = job.Run(request, MountTable({MountEntry{"root", "/", "ext4", "rw"}}));
        result.count = result.outcome.decrypted;
        return result;
    }

    fwtest::ScopedRegistry registry_;
    fwtest::TempDir dir;
    // Both paths are built from dir, so dir has to stay declared above them.
    fs::path source = dir / "source";
    fs::path target = dir / "target";
    std::shared_ptr<platform::ui::FakeMessageBoxes> boxes = std::make_shared<platform::ui::FakeMessageBoxes>();
    std::shared_ptr<platform::ui::FakeFileChooser> chooser = std::make_shared<platform::ui::FakeFileChooser>();

private:
    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes_;
    std::shared_ptr<platform::ui::FileChooser> previousChooser_;
};

}  // namespace decrypttest
