/*
 * Keeps one process-wide file type service behind a mutex and implements the scripted service for
 * tests. Callers receive a shared pointer, so a service they hold stays alive when another is
 * installed. currentFileTypeInfo falls back to an object that knows no type, which spares its
 * callers a null check.
 */
#include "platform/mime/FileTypeInfo.h"

#include <algorithm>

#include "platform/core/ServiceSlot.h"

namespace platform::mime {
namespace {

class NoFileTypes final : public FileTypeInfo, public StandInService {
public:
    std::optional<FileTypeDescription> describeFileName(std::string_view) const override { return std::nullopt; }
    std::optional<FileTypeDescription> describeFolder() const override { return std::nullopt; }
};

std::mutex slotMutex;
// The caller must hold slotMutex, since this returns a reference to the shared pointer itself.
std::shared_ptr<FileTypeInfo>& slot()
{
    static std::shared_ptr<FileTypeInfo> installed;
    return installed;
}

std::string asciiLower(std::string_view text)
{
    std::string out(text);
    // Only A to Z change, whatever the locale; bytes of UTF-8 letters pass through as they are.
    std::ranges::transform(out, out.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
    return out;
}

}  // namespace

std::shared_ptr<FileTypeInfo> currentFileTypeInfo()
{
    if (auto info = installedFileTypeInfo()) return info;
    static const auto none = std::make_shared<NoFileTypes>();
    return none;
}

std::shared_ptr<FileTypeInfo> installedFileTypeInfo()
{
    std::lock_guard lock(slotMutex);
    return slot();
}

std::shared_ptr<FileTypeInfo> installFileTypeInfo(std::shared_ptr<FileTypeInfo> info)
{
    std::lock_guard lock(slotMutex);
    // After the swap info holds the previous service, which is what gets returned.
    std::swap(slot(), info);
    return info;
}

void FakeFileTypeInfo::add(std::string extension, FileTypeDescription description)
{
    std::lock_guard lock(mutex_);
    // The key has no dot, as describeFileName looks up only what follows it. Adding an extension
    // again replaces its description.
    byExtension_[asciiLower(extension)] = std::move(description);
}

void FakeFileTypeInfo::setFolder(FileTypeDescription description)
{
    std::lock_guard lock(mutex_);
    folder_ = std::move(description);
}

std::optional<FileTypeDescription> FakeFileTypeInfo::describeFileName(std::string_view fileName) const
{
    // The last dot decides: "a.tar.GZ" is looked up as "gz", and ".pdf" as "pdf".
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto it = byExtension_.find(asciiLower(fileName.substr(dot + 1)));
    if (it == byExtension_.end()) return std::nullopt;
    return it->second;
}

std::optional<FileTypeDescription> FakeFileTypeInfo::describeFolder() const
{
    std::lock_guard lock(mutex_);
    return folder_;
}

}  // namespace platform::mime
