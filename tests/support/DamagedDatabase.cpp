/*
 * Makes registry databases that are broken in a chosen way and reads folders back for comparison.
 * One path fills a new database, closes it and damages the file at rest; the other changes a file
 * that a program may still have open. Both aim at the middle pages, which the 2,000 filled values
 * occupy. The folder snapshots, taken before and after, show whether anything was written.
 */
#include "tests/support/DamagedDatabase.h"

#include <fstream>
#include <unistd.h>
#include <stdexcept>

#include "platform/registry/RegistryDatabase.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
namespace reg = platform::registry;

namespace fwtest {
namespace {

constexpr std::size_t kPageSize = 4096;

}  // namespace

void fillDatabase(const fs::path& file)
{
    reg::Database db(file);
    // One transaction holds all the values, so a failure on the way leaves none of them committed.
    reg::Database::Transaction transaction(db);
    const auto key = db.createKey(db.hiveRoot(reg::Hive::CurrentUser), kDamagedKey);
    if (!key) throw std::runtime_error("cannot create the damaged key");
    for (int i = 0; i < 2000; ++i) {
        const std::string text = "value number " + std::to_string(i) + " with some text to fill the pages";
        db.writeValue(*key, "Value" + std::to_string(i), reg::Value{reg::REG_SZ, reg::encodeString(text)});
    }
    transaction.commit();
}

namespace {

// Opened for reading and writing, which keeps the rest of the file; opening for output alone would
// empty it. The file must exist already.
void overwrite(const fs::path& file, std::size_t offset, const std::string& bytes)
{
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot damage " + file.string());
}

}  // namespace

void makeDamagedDatabase(const fs::path& file, Damage kind)
{
    if (kind == Damage::Directory) {
        fs::create_directories(file);
        return;
    }
    if (kind == Damage::TextFile) {
        writeFile(file, "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n\"a\"=\"b\"\n");
        return;
    }
    fillDatabase(file);  // closing the only connection moves everything into the file itself
    const std::size_t pages = fs::file_size(file) / kPageSize;
    const std::size_t middle = pages / 2;
    switch (kind) {
    case Damage::ZeroedPages:
        // Covers two pages on each side of the middle: with 60 pages, middle is 30 and pages 28 to
        // 31 are zeroed. The 2,000 texts of at least 47 bytes fill more than 22 pages, so middle -
        // 2 cannot go below zero.
        overwrite(file, (middle - 2) * kPageSize, std::string(4 * kPageSize, '\0'));
        break;
    case Damage::ChangedByte:
        overwrite(file, middle * kPageSize, std::string(1, '\x77'));  // a b-tree page type that does not exist
        break;
    case Damage::Truncated:
        // Cuts at a page boundary, so the pages that remain are whole and the later half is
        // missing.
        fs::resize_file(file, middle * kPageSize);
        break;
    default:
        break;
    }
}

std::map<std::string, std::string> folderContents(const fs::path& folder)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        // Folders get a marker in place of bytes, so one that appears or vanishes also shows up in
        // a comparison.
        contents[name] = entry.is_regular_file() ? readFile(entry.path()) : std::string("<folder>");
    }
    return contents;
}

bool changeDatabase(const fs::path& file, Change kind)
{
    // Removing a file that is not there is no error for fs::remove, so this works with or without
    // the log files.
    const auto removeWithLog = [&] {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
    };
    switch (kind) {
    case Change::FlippedPages: {
        const std::size_t middle = fs::file_size(file) / kPageSize / 2;
        // Every bit of each page's type byte: no b-tree page has such a type.
        for (std::size_t page = middle - 2; page < middle + 2; ++page) {
            std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
            io.seekg(static_cast<std::streamoff>(page * kPageSize));
            // Reading moves the position on by one, so the write has to seek back to the same
            // byte. A type of 0x0D, for example, becomes 0xF2.
            const int type = io.get();
            io.seekp(static_cast<std::streamoff>(page * kPageSize));
            io.put(static_cast<char>(type ^ 0xFF));
            if (!io) throw std::runtime_error("cannot flip bytes of " + file.string());
        }
        break;
    }
    case Change::TextContents: {
        // As a copy over it writes: the same file, other contents.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n\"a\"=\"b\"\n";
        if (!out) throw std::runtime_error("cannot write over " + file.string());
        break;
    }
    case Change::GivenAway:
        // Checked before anything is touched, so false means that the file is unchanged and the
        // caller can skip the case.
        if (::geteuid() != 0) return false;
        if (::chown(file.c_str(), 65534, 65534) != 0) throw std::runtime_error("cannot give away " + file.string());
        break;
    case Change::ReplacedByFolder:
        removeWithLog();
        fs::create_directory(file);
        break;
    case Change::Deleted:
        removeWithLog();
        break;
    }
    return true;
}

std::map<std::string, std::string> settingsFiles(const fs::path& folder)
{
    std::map<std::string, std::string> files = folderContents(folder);
    // The -wal file stays in, since committed settings can still be there and not yet in the main
    // file. Names are relative paths, so a folder with ".unsaved" in its name drops out with all
    // its contents.
    std::erase_if(files, [](const auto& entry) {
        return entry.first.ends_with("-shm") || entry.first.find(".unsaved") != std::string::npos;
    });
    return files;
}

}  // namespace fwtest
