/*
 * Builds a small copy of the sysfs and /dev layout below a root folder, so device detection can be
 * tested without real disks or root rights. The add methods write the attribute files and links,
 * and sources() returns the paths that point a reader at this tree. The files on disk are the only
 * state besides the root path, so devices can be added before or after sources() is called. The
 * caller owns the root folder and removes it.
 */
#pragma once

// A fake sysfs and /dev tree for block-device tests: disks, partitions,
// mappers and loop devices as folders and files, with plain files standing
// in for device nodes.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/Drives.h"

namespace fwtest {

class FakeBlockDevices {
public:
    // Makes the shared folders up front, because the links are created in them without making
    // parents.
    explicit FakeBlockDevices(const std::filesystem::path& root) : root_(root)
    {
        std::filesystem::create_directories(sys() / "block");
        std::filesystem::create_directories(sys() / "class" / "block");
        std::filesystem::create_directories(sys() / "dev" / "block");
        std::filesystem::create_directories(dev() / "disk" / "by-label");
    }

    std::filesystem::path sys() const { return root_ / "sys"; }
    std::filesystem::path dev() const { return root_ / "dev"; }

    platform::files::DeviceSources sources(std::vector<platform::files::MountEntry> mounts = {}) const
    {
        platform::files::DeviceSources s;
        s.sysRoot = sys();
        s.sysBlock = sys() / "class" / "block";
        s.devRoot = dev();
        s.devDisk = dev() / "disk";
        // Keeps blkid out of it, so results depend on this tree alone.
        s.probeWithBlkid = false;
        // The mounts are captured by value, so the function can be called repeatedly and after
        // this object is gone.
        s.mountTable = [mounts] { return platform::files::MountTable(mounts); };
        return s;
    }

    // A whole device in /sys/block with its device node of `nodeBytes` bytes.
    std::filesystem::path addDisk(const std::string& name, unsigned major, unsigned minor, std::uint64_t sectors,
                                  bool removable = false, const std::string& vendor = {}, const std::string& model = {},
                                  std::uintmax_t nodeBytes = 0)
    {
        const auto dir = sys() / "block" / name;
        std::filesystem::create_directories(dir);
        // A count of sectors, independent of nodeBytes, so a test can let the two sizes disagree.
        write(dir / "size", std::to_string(sectors));
        write(dir / "removable", removable ? "1" : "0");
        write(dir / "dev", std::to_string(major) + ":" + std::to_string(minor));
        // With both names empty there is no device folder at all, as for a device that reports
        // neither.
        if (!vendor.empty() || !model.empty()) {
            std::filesystem::create_directories(dir / "device");
            // The trailing blanks imitate padded names, so a reader has to trim them to get the
            // plain text.
            write(dir / "device" / "vendor", vendor + "  ");
            write(dir / "device" / "model", model + "   ");
        }
        // Relative targets are resolved from the link's own folder: from class/block, "../.." is
        // the sys root. The link therefore works wherever the tree lies.
        link(sys() / "class" / "block" / name, "../../block/" + name);
        link(sys() / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)), "../../block/" + name);
        node(name, nodeBytes);
        return dir;
    }

    void addPartition(const std::string& disk, const std::string& name, int number, unsigned major, unsigned minor,
                      std::uint64_t start, std::uint64_t sectors)
    {
        // A partition lies inside its disk's folder, which is how a reader finds the parent. Add
        // the disk first, or the folder is made without the disk's own attributes.
        const auto dir = sys() / "block" / disk / name;
        std::filesystem::create_directories(dir);
        write(dir / "partition", std::to_string(number));
        write(dir / "start", std::to_string(start));
        write(dir / "size", std::to_string(sectors));
        write(dir / "dev", std::to_string(major) + ":" + std::to_string(minor));
        link(sys() / "class" / "block" / name, "../../block/" + disk + "/" + name);
        link(sys() / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)),
             "../../block/" + disk + "/" + name);
        // A size of 0 makes no node file, so only the size from sysfs is known for a partition
        // until a test calls node() itself.
        node(name, 0);
    }

    void addSlave(const std::string& device, const std::string& slave)
    {
        // The entry is a plain folder and only its name carries information. The slave itself need
        // not have been added.
        std::filesystem::create_directories(sys() / "block" / device / "slaves" / slave);
    }

    void setLoopBacking(const std::string& loop, const std::filesystem::path& file, std::uint64_t offset = 0)
    {
        std::filesystem::create_directories(sys() / "block" / loop / "loop");
        write(sys() / "block" / loop / "loop" / "backing_file", file.string());
        write(sys() / "block" / loop / "loop" / "offset", std::to_string(offset));
    }

    void label(const std::string& name, const std::string& text)
    {
        // Leads from disk/by-label back to the dev folder. It may dangle when the device has no
        // node file.
        link(dev() / "disk" / "by-label" / text, "../../" + name);
    }

    // The device node's stand-in, made (sparse) only with a size: a node
    // that cannot be opened leaves sysfs' size.
    std::filesystem::path node(const std::string& name, std::uintmax_t bytes)
    {
        const auto file = dev() / name;
        // Returns the path even though no file is made, so a caller must not take it as proof that
        // the node exists.
        if (!bytes) return file;
        if (!std::filesystem::exists(file)) std::ofstream(file).close();
        // Sets the length without writing data, so a node of many gigabytes takes next to no space
        // where the file system supports holes.
        std::filesystem::resize_file(file, bytes);
        return file;
    }

private:
    static void write(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text << "\n"; }
    static void link(const std::filesystem::path& at, const std::string& target)
    {
        std::error_code ec;
        // Creating a link over an existing one fails, so an old one is removed first. That lets a
        // test move a label to another device; the error code is ignored, and a real problem shows
        // in the next call.
        std::filesystem::remove(at, ec);
        std::filesystem::create_symlink(target, at);
    }

    std::filesystem::path root_;
};

}  // namespace fwtest
