#pragma once

// What the desktop knows about a kind of file, by name only: its description
// ("PDF document") and the name of its icon in the icon theme. Nothing here
// opens or reads a file. The programs install the shared-mime-info lookup
// (MimeDatabaseFileTypeInfo.h); tests install a fake; with nothing installed
// no name is known.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform::mime {

struct FileTypeDescription {
    std::string description;
    std::string iconName;
    bool operator==(const FileTypeDescription&) const = default;
};

class FileTypeInfo {
public:
    virtual ~FileTypeInfo() = default;
    // The type of a file of that name (only its name is looked at), or
    // nothing when no type is known for it.
    virtual std::optional<FileTypeDescription> describeFileName(std::string_view fileName) const = 0;
    // The type of a folder.
    virtual std::optional<FileTypeDescription> describeFolder() const = 0;
};

// The installed service, or one that knows no type.
std::shared_ptr<FileTypeInfo> currentFileTypeInfo();
// The installed service, or null when none is installed.
std::shared_ptr<FileTypeInfo> installedFileTypeInfo();
// Installs a service (null: none) and returns the one installed before.
std::shared_ptr<FileTypeInfo> installFileTypeInfo(std::shared_ptr<FileTypeInfo> info);

// A service for tests: types by extension (compared without ASCII case), as given.
class FakeFileTypeInfo final : public FileTypeInfo {
public:
    void add(std::string extension, FileTypeDescription description);
    void setFolder(FileTypeDescription description);

    std::optional<FileTypeDescription> describeFileName(std::string_view fileName) const override;
    std::optional<FileTypeDescription> describeFolder() const override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, FileTypeDescription> byExtension_;
    std::optional<FileTypeDescription> folder_;
};

}  // namespace platform::mime
