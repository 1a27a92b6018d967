#include "backup/ui/tools/DecryptFiles.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#include "backup/model/FileUtils.h"
#include "backup/model/SettingsEncryptors.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/language.h"
#include "backup/runner/RootGuard.h"
#include "backup/runner/TaskThreadCryptExternal.h"
#include "platform/files/MountTable.h"

namespace fs = std::filesystem;

namespace {

std::string withSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string withoutSlash(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

bool isBlank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' '; });
}

// A private folder for one decryption, removed with everything in it.
class TStagingFolder {
public:
    explicit TStagingFolder(const std::string& parent)
    {
        std::string pattern = withSlash(parent) + ".decrypt-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TStagingFolder()
    {
        if (path_.empty()) return;
        std::error_code error;
        fs::remove_all(path_, error);
    }
    TStagingFolder(const TStagingFolder&) = delete;
    TStagingFolder& operator=(const TStagingFolder&) = delete;

    bool made() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The folders a run makes on the way to its targets, so that those that
// files which then failed left empty can go again. Folders that were there
// before are never recorded, and a folder that holds anything stays.
class TMadeFolders {
public:
    // The folder and any missing folder above it; false with errno set.
    bool Make(const std::string& folder)
    {
        if (folder.empty() || folder[0] != '/') {
            errno = EINVAL;
            return false;
        }
        for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
            const std::string path = folder.substr(0, end);
            if (::mkdir(path.c_str(), 0777) == 0)
                made_.push_back(path);
            else if (errno != EEXIST)
                return false;
            if (end == std::string::npos) break;
        }
        return CheckFolder(folder, false);
    }

    // Deepest first: a folder was made after the one above it.
    void RemoveEmpty(const std::function<bool(const std::string&)>& mayRemove)
    {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            if (mayRemove(*it)) ::rmdir(it->c_str());
        made_.clear();
    }

private:
    std::vector<std::string> made_;
};

}  // namespace

TDecryptWizardState DecryptWizardCheckState(const TDecryptWizardInput& in)
{
    TDecryptWizardState state;
    state.backEnabled = in.step >= 2;
    state.nextVisible = in.step < 4;
    state.finishVisible = in.step >= 4;
    state.nextEnabled = true;
    if (in.step == 1) {
        state.removeEnabled = in.selectedRows > 0;
        state.selectAllEnabled = in.selectedRows > 0;
        state.nextEnabled = in.rows > 0;
        state.resetCount = true;
    } else if (in.step == 2) {
        state.nextEnabled = !isBlank(in.password) && in.decryptorSelected && !isBlank(in.targetFolder);
    } else if (in.step == 4) {
        state.showCount = true;
    }
    return state;
}

bool HasFileExtension(std::string_view path, std::string_view extension)
{
    const std::string name = fs::path(path).filename().string();
    if (extension.empty() || name.size() < extension.size() + 1) return false;
    const std::string_view tail = std::string_view(name).substr(name.size() - extension.size() - 1);
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return tail.front() == '.' && std::equal(tail.begin() + 1, tail.end(), extension.begin(), extension.end(),
                                             [&](char a, char b) { return lower(a) == lower(b); });
}

std::vector<std::string> DecryptExtensions(const TExternalEncryptorsSettings& encryptors, const std::string* chosen)
{
    if (chosen) return {encryptors.GetExtension(*chosen)};
    std::vector<std::string> extensions;
    for (std::size_t i = 0; i < encryptors.Count(); ++i) {
        const std::string& extension = encryptors[i].GetExtension();
        if (!extension.empty() && std::find(extensions.begin(), extensions.end(), extension) == extensions.end())
            extensions.push_back(extension);
    }
    if (extensions.empty()) extensions.push_back(encryptors.GetExtension({}));
    return extensions;
}

std::string FoundFilesText(int count, const std::vector<std::string>& extensions)
{
    std::string listed;
    for (const std::string& extension : extensions) listed += (listed.empty() ? "." : ", .") + extension;
    struct Text {
        std::string_view english, key;
    };
    static constexpr Text texts[2][2] = {
        {{"%s file with the extension %s found", "strDecryptFileFound"},
         {"%s file with the extensions %s found", "strDecryptFileFoundOfExtensions"}},
        {{"%s files with the extension %s found", "strDecryptFilesFound"},
         {"%s files with the extensions %s found", "strDecryptFilesFoundOfExtensions"}},
    };
    const Text& text = texts[count == 1 ? 0 : 1][extensions.size() == 1 ? 0 : 1];
    return FormatLangText(text.english, text.key, {std::to_string(count), listed});
}

std::string DecryptTargetFolder(std::string_view targetFolder, std::string_view sourceFile, bool keepStructure,
                                const platform::files::MountTable& mounts)
{
    std::string folder = withSlash(std::string(targetFolder));
    if (!keepStructure) return folder;
    const fs::path source = fs::absolute(fs::path(sourceFile)).lexically_normal();
    const std::string below = ExtractPathNoRoot(source.parent_path().string(), mounts);
    if (!below.empty()) folder += withSlash(below);
    return folder;
}

std::string DecryptedFileName(std::string_view sourceFile)
{
    const std::string name = fs::path(sourceFile).filename().string();
    const std::size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    if (stem.empty() || stem == "." || stem == "..") return {};
    return stem;
}

void TDecryptFilesJob::line(const std::string& text)
{
    if (OnLine) OnLine(text);
}

TDecryptOutcome TDecryptFilesJob::Run(const TDecryptRequest& request, const platform::files::MountTable& mounts)
{
    // A task that only carries the decryption parameters.
    TTask task;
    task.CryptUse = true;
    task.CryptType = request.decryptor;
    task.CryptPassword = request.password;
    TExternalEncryptor encryptor(task, nullptr);

    const std::string root = withSlash(request.targetFolder);
    line(FormatLangText("Using decryption algorithm %s.", "strDecryptLogUsing", {request.decryptor}));
    line(FormatLangText("Decrypting to %s.", "strDecryptLogTo", {root}));
    line(GetLangString("Decryption started.", "strDecryptLogStart"));
    if (OnRange) OnRange(0, static_cast<int>(request.sources.size()) - 1);
    if (OnProgress) OnProgress(0);

    TDecryptOutcome outcome;
    const auto noteFailure = [&](const std::string& source, const std::string& reason) {
        if (outcome.notDecrypted++ == 0) {
            outcome.firstFailedFile = source;
            outcome.firstReason = reason;
        }
    };
    TMadeFolders made;
    std::optional<fs::path> realRoot;
    const auto inside = [&](const std::string& folder, TLastComponent last) {
        return realRoot && StaysInsideRealRoot(withoutSlash(folder), withoutSlash(root), *realRoot, last, true);
    };
    // A folder the run made may go again when it lies inside the target folder,
    // or is one the run made on the way to the target folder itself.
    const auto mayRemove = [&](const std::string& path) {
        return inside(path, TLastComponent::Kept) || root.starts_with(withSlash(path));
    };
    // A folder that cannot be made ends the run: the files not reached are not decrypted.
    const auto stop = [&](std::size_t index, const std::string& folder) {
        const std::string why = std::system_category().message(errno);
        const std::string text = FormatLangText("Can't create folder %s", "strCantCreateFolder", {folder});
        const std::string reason = text + " (" + why + ")";
        line(text);
        noteFailure(request.sources[index], reason);
        outcome.notDecrypted += static_cast<int>(request.sources.size() - index - 1);
        made.RemoveEmpty(mayRemove);
        return outcome;
    };

    for (std::size_t index = 0; index < request.sources.size(); ++index) {
        const std::string& source = request.sources[index];
        const std::string folder = DecryptTargetFolder(request.targetFolder, source, request.keepStructure, mounts);
        // The target folder itself is where every row's folder must lead.
        if (!realRoot) {
            if (!made.Make(withoutSlash(root))) return stop(index, folder);
            realRoot = ExistingRealPath(withoutSlash(root));
        }
        const auto fail = [&](const std::string& reason) {
            line(FormatLangText("Error decrypting file \"%s\".", "strDecryptLogError", {source}) + " (" + reason + ")");
            noteFailure(source, reason);
        };
        const auto announce = [&] {
            line(FormatLangText("Decrypting file \"%s\".", "strDecryptLogFile", {source}));
            if (OnProgress) OnProgress(static_cast<int>(index));
        };
        const std::string outside =
            GetLangString("its folder leads out of the target folder", "strDecryptReasonOutside");
        if (!inside(folder, TLastComponent::Resolved)) {
            announce();
            fail(outside);
            continue;
        }
        if (!made.Make(withoutSlash(folder))) return stop(index, folder);
        announce();

        const std::string name = DecryptedFileName(source);
        if (name.empty()) {
            fail(GetLangString("its name leaves no name for the decrypted file", "strDecryptReasonNoName"));
            continue;
        }
        if (!inside(folder, TLastComponent::Resolved)) {
            fail(outside);
            continue;
        }
        TStagingFolder staging(folder);
        if (!staging.made()) {
            fail(std::system_category().message(errno));
            continue;
        }
        std::string staged = staging.path() + "/" + name;
        std::error_code error;
        if (!encryptor.Decrypt(source, staged) || !fs::is_regular_file(fs::symlink_status(staged, error))) {
            // The decryptor's last line says why (a wrong password, say).
            const std::string said = encryptor.LastConsoleLine();
            fail(!said.empty() ? said
                               : GetLangString("the decryptor gave no decrypted file", "strDecryptReasonNoFile"));
            continue;
        }
        fs::rename(staged, folder + name, error);
        if (error) {
            fail(error.message());
            continue;
        }
        ++outcome.decrypted;
    }
    made.RemoveEmpty(mayRemove);
    line(GetLangString("Decryption finished.", "strDecryptLogFinish"));
    return outcome;
}
