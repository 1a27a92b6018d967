/*
 * Reads block devices from sysfs and works out which byte ranges of disks or image files lie under
 * a device or a folder, so that writesOnto can tell whether writing into the folder would touch
 * given storage. blockDevice builds a record from a device's sysfs folder, and the lookup and
 * listing functions end in it. Tracing is a mutual recursion: storageOfDevice goes down through
 * members and loop files, loopStorage asks storageOfFolder about the backing file's folder, and
 * that leads back to storageOfDevice. The depth passed along bounds this.
 */
#include "platform/files/BlockDevices.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>

namespace platform::files {
namespace {

namespace fs = std::filesystem;

// Devices inside devices (a loop file on a partition of a loop device ...)
// are followed this deep.
constexpr int kMaxDepth = 8;

// A file that cannot be opened gives an empty string, just like an empty one, so callers need no
// existence check first.
std::string firstLineOf(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    const auto first = line.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : line.substr(first);
}

// A missing file, a character that is no digit or a value too large gives 0. storageOfDevice
// counts on this when it takes a size of 0 as unknown.
std::uint64_t numberIn(const fs::path& file)
{
    const std::string text = firstLineOf(file);
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        // Tested before multiplying, with room for a digit of 9, so the next step cannot wrap
        // around.
        if (value > (UINT64_MAX - 9) / 10) return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

bool parseDeviceNumber(const std::string& text, unsigned& major, unsigned& minor)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    try {
        major = static_cast<unsigned>(std::stoul(text.substr(0, colon)));
        minor = static_cast<unsigned>(std::stoul(text.substr(colon + 1)));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool isMapperName(const std::string& name)
{
    return name.starts_with("dm-") || (name.starts_with("md") && name.size() > 2);
}

bool isVirtualOrNetwork(const MountEntry& entry)
{
    static const std::set<std::string> kVirtual = {"tmpfs", "ramfs", "devtmpfs", "proc", "sysfs", "devpts",
                                                   "cgroup", "cgroup2", "mqueue", "hugetlbfs", "debugfs"};
    return kVirtual.contains(entry.fsType) || isNetworkMount(entry);
}

// An unknown length is passed as UINT64_MAX, and a plain sum would wrap to a small end and hide
// overlaps. Start 1048576 with that length ends at UINT64_MAX.
std::uint64_t saturatedEnd(std::uint64_t start, std::uint64_t length)
{
    return length > UINT64_MAX - start ? UINT64_MAX : start + length;
}

// Gives the device of the file system the path lies on (st_dev), not the number of a device node
// itself (st_rdev).
std::optional<std::pair<unsigned, unsigned>> statDevice(const fs::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::pair{static_cast<unsigned>(major(st.st_dev)), static_cast<unsigned>(minor(st.st_dev))};
}

std::optional<std::vector<StorageExtent>> storageOfDevice(const std::string& name, const DeviceSources& sources,
                                                          int depth);
FolderStorage storageOfFolder(const fs::path& folder, const DeviceSources& sources, int depth);

// A loop device's file and the storage that file itself lies on.
std::vector<StorageExtent> loopStorage(const BlockDevice& loop, std::uint64_t start, std::uint64_t length,
                                       const DeviceSources& sources, int depth)
{
    // The start is shifted by the offset at which the loop device begins in its file: offset 4096
    // and a partition at 1048576 give 1052672.
    std::vector<StorageExtent> extents{
        StorageExtent{{}, *loop.loopBackingFile, saturatedEnd(loop.loopOffset, start) , length}};
    // Both levels are reported, so a clash shows whether the other side names the image file or
    // the disk under it. The lower extents cover all that the folder's file system lies on, not
    // just the blocks of this file.
    const FolderStorage below = storageOfFolder(loop.loopBackingFile->parent_path(), sources, depth + 1);
    extents.insert(extents.end(), below.extents.begin(), below.extents.end());
    return extents;
}

std::optional<std::vector<StorageExtent>> storageOfDevice(const std::string& name, const DeviceSources& sources,
                                                          int depth)
{
    // Ends chains that lead back into themselves; storageOfFolder reports the missing result as
    // untraceable.
    if (depth > kMaxDepth) return std::nullopt;
    const auto device = blockDevice(name, sources);
    if (!device) return std::nullopt;
    // With an unknown size the range runs to the end, so it clashes too often rather than too
    // seldom.
    const std::uint64_t length = device->sizeSectors ? device->sizeSectors * 512 : UINT64_MAX;
    switch (device->kind) {
    case BlockDeviceKind::Mapper: {
        // A mapper without listed members has no storage to name. One failed member below fails
        // the whole, since a partial list would hide a clash.
        if (device->slaves.empty()) return std::nullopt;
        std::vector<StorageExtent> extents;
        for (const auto& slave : device->slaves) {
            auto member = storageOfDevice(slave, sources, depth + 1);
            if (!member) return std::nullopt;
            extents.insert(extents.end(), member->begin(), member->end());
        }
        return extents;
    }
    case BlockDeviceKind::Partition: {
        // The backing file is recorded on the whole loop device, so the disk is read as well to
        // see whether this partition lies in an image. Sector 2048 becomes byte 1048576.
        const auto disk = blockDevice(device->disk, sources);
        const std::uint64_t start = device->startSector * 512;
        if (disk && disk->loopBackingFile) return loopStorage(*disk, start, length, sources, depth);
        return std::vector<StorageExtent>{StorageExtent{device->disk, std::nullopt, start, length}};
    }
    case BlockDeviceKind::Disk:
        if (device->loopBackingFile) return loopStorage(*device, 0, length, sources, depth);
        return std::vector<StorageExtent>{StorageExtent{device->name, std::nullopt, 0, length}};
    }
    return std::nullopt;
}

FolderStorage storageOfFolder(const fs::path& folder, const DeviceSources& sources, int depth)
{
    FolderStorage result;
    if (depth > kMaxDepth) {
        result.untraceable = true;
        return result;
    }
    std::error_code ec;
    // The folder may not exist yet, so the walk climbs to the nearest existing ancestor, where new
    // folders would be made. It ends at "/", which has no relative part left.
    fs::path existing = fs::absolute(folder, ec).lexically_normal();
    while (!fs::exists(existing, ec) && existing.has_relative_path()) existing = existing.parent_path();

    const auto number = sources.deviceOfPath ? sources.deviceOfPath(existing) : statDevice(existing);
    if (!number) {
        result.untraceable = true;
        return result;
    }
    if (number->first != 0) {
        // A real block device: trace it, or refuse what cannot be traced.
        const auto device = blockDeviceByNumber(number->first, number->second, sources);
        const auto extents = device ? storageOfDevice(device->name, sources, depth) : std::nullopt;
        if (extents) result.extents = *extents;
        else result.untraceable = true;
        return result;
    }
    // No block device behind st_dev (btrfs, overlay, tmpfs, network): the mount says.
    const MountTable table = mountTableOf(sources);
    // The table is searched by path and a link may lead into another mount, so links are resolved
    // first; if that fails, the unresolved path is used.
    const fs::path canonical = fs::weakly_canonical(existing, ec);
    const MountEntry* mount = table.find(ec ? existing : canonical);
    // Empty extents without the untraceable mark make writesOnto answer false.
    if (!mount || isVirtualOrNetwork(*mount)) return result;
    if (mount->source.starts_with("/dev/")) {
        const std::string name = fs::path(mount->source).filename().string();
        std::error_code linkError;
        // The source may be a link: "/dev/mapper/x" becomes "mapper/x" below devRoot and resolves
        // to a name such as "dm-0", which sysfs lists.
        const fs::path resolved = fs::weakly_canonical(sources.devRoot / fs::path(mount->source).lexically_relative("/dev"), linkError);
        const auto extents =
            storageOfDevice(linkError ? name : resolved.filename().string(), sources, depth);
        if (extents) result.extents = *extents;
        else result.untraceable = true;
        return result;
    }
    if (mount->fsType == "overlay") {
        // New files land in the upper folder.
        const auto options = mount->options;
        const auto at = options.find("upperdir=");
        if (at != std::string::npos) {
            const auto end = options.find(',', at);
            const fs::path upper = options.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9);
            // An upper folder below the overlay's own mount point would lead back to this same
            // mount, so it is not followed.
            if (fs::exists(upper, ec) && !isPathPrefix(mount->mountPoint, upper)) return storageOfFolder(upper, sources, depth + 1);
        }
    }
    return result;
}

}  // namespace

// Walks both names together, digit runs by value and the rest by character. Runs that differ only
// in leading zeros count as equal, so neither of "a01" and "a1" is less.
bool naturalLess(const std::string& a, const std::string& b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])), db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            std::string_view na(a.data() + i, ei - i), nb(b.data() + j, ej - j);
            while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
            while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
            // Without leading zeros the longer run is the larger number, so nothing is converted
            // and long runs cannot overflow: "2" comes before "10" because 1 < 2.
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

std::optional<BlockDevice> blockDevice(const std::string& name, const DeviceSources& sources)
{
    std::error_code ec;
    // The name becomes a path component below sysBlock, so one that could step elsewhere is
    // refused.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
    const fs::path dir = sources.sysBlock / name;
    if (!fs::is_directory(dir, ec)) return std::nullopt;

    BlockDevice device;
    device.name = name;
    device.disk = name;
    if (fs::exists(dir / "partition", ec)) {
        device.kind = BlockDeviceKind::Partition;
        device.partitionNumber = static_cast<int>(numberIn(dir / "partition"));
        device.startSector = numberIn(dir / "start");
        // The resolved folder of a partition sits inside its disk's folder: ".../sdb/sdb1" gives
        // "sdb".
        const fs::path real = fs::canonical(dir, ec);
        if (ec) return std::nullopt;
        device.disk = real.parent_path().filename().string();
    } else if (isMapperName(name)) {
        device.kind = BlockDeviceKind::Mapper;
    }
    device.sizeSectors = numberIn(dir / "size");
    parseDeviceNumber(firstLineOf(dir / "dev"), device.major, device.minor);

    const fs::path diskDir = sources.sysBlock / device.disk;
    device.removable = firstLineOf(diskDir / "removable") == "1";
    device.vendor = firstLineOf(diskDir / "device" / "vendor");
    device.model = firstLineOf(diskDir / "device" / "model");
    for (fs::directory_iterator it(dir / "slaves", ec), end; !ec && it != end; it.increment(ec))
        device.slaves.push_back(it->path().filename().string());
    std::sort(device.slaves.begin(), device.slaves.end(), naturalLess);
    if (fs::exists(dir / "loop" / "backing_file", ec)) {
        const std::string backing = firstLineOf(dir / "loop" / "backing_file");
        if (!backing.empty()) device.loopBackingFile = fs::path(backing);
        device.loopOffset = numberIn(dir / "loop" / "offset");
    }
    return device;
}

// The link is named by the number, such as "8:17", and its target folder carries the kernel name
// that blockDevice needs.
std::optional<BlockDevice> blockDeviceByNumber(unsigned major, unsigned minor, const DeviceSources& sources)
{
    std::error_code ec;
    const fs::path link = sources.sysRoot / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
    const fs::path real = fs::canonical(link, ec);
    if (ec) return std::nullopt;
    return blockDevice(real.filename().string(), sources);
}

std::vector<BlockDevice> listWholeDevices(const DeviceSources& sources)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(sources.sysRoot / "block", ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // Directory order is not fixed, so the names are sorted before the devices are read; one that
    // has gone by then is left out.
    std::sort(names.begin(), names.end(), naturalLess);
    std::vector<BlockDevice> devices;
    for (const auto& name : names)
        if (auto device = blockDevice(name, sources)) devices.push_back(std::move(*device));
    return devices;
}

std::vector<BlockDevice> partitionsOf(const BlockDevice& disk, const DeviceSources& sources)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(sources.sysRoot / "block" / disk.name, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, which the loop condition tests, so that one unreadable entry does
        // not end the listing.
        std::error_code fileError;
        if (fs::exists(it->path() / "partition", fileError)) names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end(), naturalLess);
    std::vector<BlockDevice> partitions;
    for (const auto& name : names)
        if (auto p = blockDevice(name, sources); p && p->kind == BlockDeviceKind::Partition) partitions.push_back(*p);
    return partitions;
}

MountTable mountTableOf(const DeviceSources& sources)
{
    return sources.mountTable ? sources.mountTable() : MountTable::current();
}

// The result points into the table, which must outlive it. Sources are resolved below devRoot, so
// a mount made through a link is found by its kernel name.
const MountEntry* mountOfDevice(const MountTable& table, const std::string& name, const DeviceSources& sources)
{
    const MountEntry* found = nullptr;
    for (const auto& entry : table.entries()) {
        if (!entry.source.starts_with("/dev/")) continue;
        std::error_code ec;
        const fs::path resolved =
            fs::weakly_canonical(sources.devRoot / fs::path(entry.source).lexically_relative("/dev"), ec);
        const std::string sourceName = (ec ? fs::path(entry.source) : resolved).filename().string();
        if (sourceName == name) found = &entry;
    }
    return found;
}

// Ranges exclude their end, so neighbours do not clash: a range of 1048576 bytes from 0 and one
// starting at 1048576 share nothing. A file never matches a disk here, which is why loopStorage
// adds the disk as an extent of its own.
bool StorageExtent::overlaps(const StorageExtent& other) const
{
    if (file || other.file) {
        if (!file || !other.file) return false;
        std::error_code ec;
        // Compares the files themselves, so two paths to one image match. If they cannot be
        // examined, the paths are compared instead.
        const bool same = fs::equivalent(*file, *other.file, ec);
        if (!(ec ? *file == *other.file : same)) return false;
    } else if (disk.empty() || disk != other.disk) {
        return false;
    }
    return start < saturatedEnd(other.start, other.length) && other.start < saturatedEnd(start, length);
}

std::optional<std::vector<StorageExtent>> storageOfDevice(const std::string& name, const DeviceSources& sources)
{
    return storageOfDevice(name, sources, 0);
}

FolderStorage storageOfFolder(const fs::path& folder, const DeviceSources& sources)
{
    return storageOfFolder(folder, sources, 0);
}

bool writesOnto(const FolderStorage& folder, const std::vector<StorageExtent>& storage)
{
    // Tested first, because an untraceable folder has no extents and the loops would answer false.
    if (folder.untraceable) return true;
    for (const auto& a : folder.extents)
        for (const auto& b : storage)
            if (a.overlaps(b)) return true;
    return false;
}

}  // namespace platform::files
