#include "platform/files/DirectoryListing.h"

#include "platform/core/DateTime.h"

namespace fs = std::filesystem;

namespace platform::files {

std::uint64_t toFileTime(std::chrono::system_clock::time_point t)
{
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    const std::int64_t ticks = std::chrono::duration_cast<Ticks>(t.time_since_epoch()).count();
    constexpr auto offset = static_cast<std::int64_t>(kFileTimeUnixOffset);
    return ticks < -offset ? 0 : static_cast<std::uint64_t>(ticks + offset);
}

std::optional<DirectoryEntry> readDirectoryEntry(const fs::path& path, std::uint32_t wanted, Links links)
{
    auto status = statFile(path, wanted, links);
    if (!status && links == Links::Follow) status = statFile(path, wanted, Links::NoFollow);
    if (!status) return std::nullopt;

    DirectoryEntry entry;
    entry.name = path.filename().native();
    if (entry.name.empty()) entry.name = path.parent_path().filename().native();
    entry.attributes = status->attributes;
    entry.size = status->size;
    entry.creationTime = status->creation ? toFileTime(*status->creation) : 0;
    entry.lastAccessTime = toFileTime(status->lastAccess);
    entry.lastWriteTime = toFileTime(status->lastWrite);
    return entry;
}

std::vector<DirectoryEntry> listDirectory(const fs::path& folder, std::uint32_t wanted, Links links,
                                          std::error_code* error)
{
    std::vector<DirectoryEntry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto entry = readDirectoryEntry(it->path(), wanted, links)) entries.push_back(std::move(*entry));
    }
    if (error) *error = ec;
    return entries;
}

}  // namespace platform::files
