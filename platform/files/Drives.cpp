/*
 * Decides which mounts count as drives and describes them. listDrives takes the topmost mount of
 * each folder, keeps what isDriveEntry accepts and hands it to describeDrive, which driveOf calls
 * directly for a single path. describeDrive gets the kind from driveKind and, for sources under
 * /dev/, finds label and UUID through link folders, with a blkid probe for what is missing.
 * volumeStatus stands apart and asks the file system for its space.
 */
#include "platform/files/Drives.h"

#include <algorithm>
#include <array>
#include <blkid/blkid.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <fstream>
#include <map>
#include <memory>
#include <sys/statvfs.h>

namespace fs = std::filesystem;

namespace platform::files {
namespace {

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

std::string firstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Kernel name of the device behind a mount source ("/dev/mapper/x" -> "dm-0").
std::string deviceName(std::string_view source)
{
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(fs::path(source), ec);
    return (ec ? fs::path(source) : resolved).filename().string();
}

// A failure on the way counts as not removable, so driveKind goes on to Fixed.
bool isRemovable(const std::string& name, const fs::path& sysBlock)
{
    std::error_code ec;
    const fs::path node = sysBlock / name;
    if (!fs::is_directory(node, ec)) return false;
    // A partition's own folder sits inside its disk's folder.
    fs::path disk = node;
    if (fs::exists(node / "partition", ec)) {
        const fs::path real = fs::canonical(node, ec);
        if (ec) return false;
        disk = real.parent_path();
    }
    return firstLine(disk / "removable") == "1";
}

// udev writes unsafe characters of a label as "\xHH".
std::string decodeUdevName(std::string_view name)
{
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // All four characters must be there: "My\x20Disk" becomes "My Disk", while a cut-off "\x2"
        // at the end is copied unchanged.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(name[i + 2]))
            && std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(name.substr(i + 2, 2)), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(name[i]);
        }
    }
    return out;
}

// The name of the link in folder that points at the device, if any.
std::optional<std::string> linkNaming(const fs::path& folder, const std::string& device)
{
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(it->path(), linkError);
        // Link targets can be relative, such as "../../sdb1", so only the last component is
        // compared with the kernel name.
        if (!linkError && target.filename() == device) return it->path().filename().string();
    }
    return std::nullopt;
}

struct BlkidProbeDeleter {
    void operator()(blkid_struct_probe* probe) const { blkid_free_probe(probe); }
};

// Reads label and UUID from the superblock; needs read access to the device.
void probeWithBlkid(const std::string& device, std::optional<std::string>& label, std::optional<std::string>& uuid)
{
    std::unique_ptr<blkid_struct_probe, BlkidProbeDeleter> probe(blkid_new_probe_from_filename(device.c_str()));
    if (!probe) return;
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID);
    // Nonzero covers nothing found and conflicting signatures as well as errors; label and uuid
    // then stay as they were.
    if (blkid_do_safeprobe(probe.get()) != 0) return;
    const char* value = nullptr;
    // Values already found are kept. The text belongs to the probe, so it is copied into the
    // string before the probe is freed.
    if (!label && blkid_probe_lookup_value(probe.get(), "LABEL", &value, nullptr) == 0 && value) label = value;
    if (!uuid && blkid_probe_lookup_value(probe.get(), "UUID", &value, nullptr) == 0 && value) uuid = value;
}

// Holds eight digits; more would push the first ones out of the 32 bits, so callers cut the text
// first. "1A" gives 1 * 16 + 10 = 26.
std::optional<std::uint32_t> hexValue(std::string_view digits)
{
    std::uint32_t value = 0;
    for (const char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                            ? c - '0'
                                                            : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    return value;
}

}  // namespace

bool isNetworkMount(const MountEntry& entry)
{
    static const std::array<std::string_view, 18> kNetworkTypes = {
        "nfs",  "nfs4",       "cifs",        "smb3",           "smbfs",       "ncpfs",
        "afs",  "coda",       "ceph",        "glusterfs",      "lustre",      "davfs",
        "9p",   "fuse.sshfs", "sshfs",       "fuse.glusterfs", "fuse.rclone", "fuse.s3fs",
    };
    if (std::find(kNetworkTypes.begin(), kNetworkTypes.end(), entry.fsType) != kNetworkTypes.end()) return true;
    // Other FUSE clients of remote hosts name them as "//server/share" or "host:/path".
    return startsWith(entry.fsType, "fuse")
           && (startsWith(entry.source, "//") || entry.source.find(":/") != std::string::npos);
}

bool isDriveEntry(const MountEntry& entry)
{
    // Tested first because a network source such as "host:/path" does not start with "/dev/".
    if (isNetworkMount(entry)) return true;
    return startsWith(entry.source, "/dev/") && entry.fsType != "devtmpfs" && entry.fsType != "devpts"
           && entry.fsType != "tmpfs";
}

// The order matters: the file system type is tested before the device, so a disc image mounted
// through a loop device is still a CdRom.
DriveKind driveKind(const MountEntry& entry, const DeviceSources& sources)
{
    if (isNetworkMount(entry)) return DriveKind::Network;
    if (entry.fsType == "iso9660" || entry.fsType == "udf") return DriveKind::CdRom;
    if (entry.fsType == "tmpfs" || entry.fsType == "ramfs") return DriveKind::Ram;
    if (startsWith(entry.source, "/dev/")) {
        const std::string name = deviceName(entry.source);
        if (startsWith(name, "sr") || startsWith(name, "scd")) return DriveKind::CdRom;
        if (isRemovable(name, sources.sysBlock)) return DriveKind::Removable;
    }
    return DriveKind::Fixed;
}

std::uint32_t serialFromUuid(std::string_view uuid)
{
    // The short form joins both halves: "1A2B-3C4D" gives 0x1A2B3C4D.
    if (uuid.size() == 9 && uuid[4] == '-') {
        const auto high = hexValue(uuid.substr(0, 4));
        const auto low = hexValue(uuid.substr(5, 4));
        if (high && low) return (*high << 16) | *low;
    }
    std::string digits;
    for (const char c : uuid)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    // Sixteen digits without dashes give their last eight: "0123456789ABCDEF" gives 0x89ABCDEF.
    // Other forms give their first eight hex digits, and fewer than eight give 0.
    if (digits.size() == 16 && uuid.size() == 16) return hexValue(std::string_view(digits).substr(8)).value_or(0);
    if (digits.size() < 8) return 0;
    return hexValue(std::string_view(digits).substr(0, 8)).value_or(0);
}

DriveInfo describeDrive(const MountEntry& entry, const DeviceSources& sources)
{
    DriveInfo info;
    info.root = entry.mountPoint.lexically_normal();
    info.device = entry.source;
    info.fsType = entry.fsType;
    info.kind = driveKind(entry, sources);
    info.readOnly = entry.readOnly();
    // Label and serial are looked up only for device nodes; other sources keep the defaults.
    if (!startsWith(entry.source, "/dev/")) return info;

    const std::string name = deviceName(entry.source);
    std::optional<std::string> label = linkNaming(sources.devDisk / "by-label", name);
    std::optional<std::string> uuid = linkNaming(sources.devDisk / "by-uuid", name);
    // Decoded before the probe, because a label read by blkid is not escaped and must stay as it
    // is.
    if (label) label = decodeUdevName(*label);
    if ((!label || !uuid) && sources.probeWithBlkid) probeWithBlkid(entry.source, label, uuid);
    info.label = label.value_or("");
    info.serial = uuid ? serialFromUuid(*uuid) : 0;
    return info;
}

std::vector<DriveInfo> listDrives(const MountTable& table, const DeviceSources& sources)
{
    const auto isFolder = [&](const fs::path& p) {
        if (sources.isFolder) return sources.isFolder(p);
        std::error_code ec;
        return fs::is_directory(p, ec);
    };
    // Later mounts on the same folder hide earlier ones.
    std::map<std::string, const MountEntry*> top;
    // Mounts that are no drives take part too, so a tmpfs mounted over a disk's folder hides that
    // disk. The map also puts the result in path order.
    for (const auto& entry : table.entries()) top[entry.mountPoint.lexically_normal().string()] = &entry;

    std::vector<DriveInfo> drives;
    for (const auto& [root, entry] : top)
        if (isDriveEntry(*entry) && isFolder(entry->mountPoint)) drives.push_back(describeDrive(*entry, sources));
    return drives;
}

// Describes the mount that holds the path even when isDriveEntry would refuse it.
std::optional<DriveInfo> driveOf(const MountTable& table, const fs::path& path, const DeviceSources& sources)
{
    const MountEntry* entry = table.find(path);
    if (!entry) return std::nullopt;
    return describeDrive(*entry, sources);
}

std::optional<VolumeStatus> volumeStatus(const fs::path& path, std::error_code* error)
{
    std::error_code ec;
    fs::path folder = path.empty() ? fs::path() : fs::absolute(path, ec).lexically_normal();
    if (folder.empty() || ec) {
        if (error) *error = ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
        return std::nullopt;
    }
    struct statvfs vfs {};
    // Climbs to the nearest existing folder, so space can be asked for a path still to be created.
    // Other errors, such as denied access, stop the climb, and "/" ends it as its own parent.
    while (::statvfs(folder.c_str(), &vfs) != 0) {
        // Saved at once, since later calls may change errno.
        const int e = errno;
        const fs::path parent = folder.parent_path();
        if ((e != ENOENT && e != ENOTDIR) || parent == folder) {
            if (error) *error = std::error_code(e, std::generic_category());
            return std::nullopt;
        }
        folder = parent;
    }
    const auto bytes = [](unsigned long long blocks, unsigned long long size) {
        unsigned long long product = 0;
        // Sizes that do not fit are capped instead of wrapping. 1000000 blocks of 4096 bytes give
        // 4096000000.
        if (__builtin_mul_overflow(blocks, size, &product) || product > static_cast<unsigned long long>(LLONG_MAX))
            return std::int64_t(LLONG_MAX);
        return static_cast<std::int64_t>(product);
    };
    VolumeStatus status;
    // statvfs counts these blocks in units of f_frsize, not f_bsize. f_bavail leaves out blocks
    // reserved for privileged users.
    status.total = bytes(vfs.f_blocks, vfs.f_frsize);
    status.available = bytes(vfs.f_bavail, vfs.f_frsize);
    status.readOnly = vfs.f_flag & ST_RDONLY;
    if (error) error->clear();
    return status;
}

}  // namespace platform::files
