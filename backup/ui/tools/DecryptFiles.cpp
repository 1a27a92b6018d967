#include "backup/ui/tools/DecryptFiles.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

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

int TDecryptFilesJob::Run(const TDecryptRequest& request, const platform::files::MountTable& mounts)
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

    int decrypted = 0;
    std::optional<fs::path> realRoot;
    for (std::size_t index = 0; index < request.sources.size(); ++index) {
        const std::string& source = request.sources[index];
        const std::string folder = DecryptTargetFolder(request.targetFolder, source, request.keepStructure, mounts);
        // The target folder itself is where every row's folder must lead.
        if (!realRoot) {
            if (!CheckFolder(withoutSlash(root), true)) {
                line(FormatLangText("Can't create folder %s", "strCantCreateFolder", {folder}));
                return decrypted;
            }
            realRoot = ExistingRealPath(withoutSlash(root));
        }
        const auto inside = [&] {
            return realRoot && StaysInsideRealRoot(withoutSlash(folder), withoutSlash(root), *realRoot,
                                                   TLastComponent::Resolved, true);
        };
        const auto fail = [&](const std::string& reason = {}) {
            std::string text = FormatLangText("Error decrypting file \"%s\".", "strDecryptLogError", {source});
            if (!reason.empty()) text += " (" + reason + ")";
            line(text);
        };
        if (!inside()) {
            line(FormatLangText("Decrypting file \"%s\".", "strDecryptLogFile", {source}));
            if (OnProgress) OnProgress(static_cast<int>(index));
            fail();
            continue;
        }
        if (!CheckFolder(withoutSlash(folder), true)) {
            line(FormatLangText("Can't create folder %s", "strCantCreateFolder", {folder}));
            return decrypted;
        }
        line(FormatLangText("Decrypting file \"%s\".", "strDecryptLogFile", {source}));
        if (OnProgress) OnProgress(static_cast<int>(index));

        const std::string name = DecryptedFileName(source);
        if (name.empty() || !inside()) {
            fail();
            continue;
        }
        TStagingFolder staging(folder);
        if (!staging.made()) {
            fail();
            continue;
        }
        std::string staged = staging.path() + "/" + name;
        std::error_code error;
        if (!encryptor.Decrypt(source, staged) || !fs::is_regular_file(fs::symlink_status(staged, error))) {
            // The decryptor's last line says why (a wrong password, say).
            fail(encryptor.LastConsoleLine());
            continue;
        }
        fs::rename(staged, folder + name, error);
        if (error) {
            fail();
            continue;
        }
        ++decrypted;
        if (OnDecrypted) OnDecrypted(source);
    }
    line(GetLangString("Decryption finished.", "strDecryptLogFinish"));
    return decrypted;
}
