#include "tests/support/DamagedDatabase.h"

#include <fstream>
#include <stdexcept>

#include "platform/registry/RegistryDatabase.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
namespace reg = platform::registry;

namespace fwtest {
namespace {

constexpr std::size_t kPageSize = 4096;

void fill(const fs::path& file)
{
    reg::Database db(file);
    reg::Database::Transaction transaction(db);
    const auto key = db.createKey(db.hiveRoot(reg::Hive::CurrentUser), kDamagedKey);
    if (!key) throw std::runtime_error("cannot create the damaged key");
    for (int i = 0; i < 2000; ++i) {
        const std::string text = "value number " + std::to_string(i) + " with some text to fill the pages";
        db.writeValue(*key, "Value" + std::to_string(i), reg::Value{reg::REG_SZ, reg::encodeString(text)});
    }
    transaction.commit();
}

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
    fill(file);  // closing the only connection moves everything into the file itself
    const std::size_t pages = fs::file_size(file) / kPageSize;
    const std::size_t middle = pages / 2;
    switch (kind) {
    case Damage::ZeroedPages:
        overwrite(file, (middle - 2) * kPageSize, std::string(4 * kPageSize, '\0'));
        break;
    case Damage::ChangedByte:
        overwrite(file, middle * kPageSize, std::string(1, '\x77'));  // a b-tree page type that does not exist
        break;
    case Damage::Truncated:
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
        contents[name] = entry.is_regular_file() ? readFile(entry.path()) : std::string("<folder>");
    }
    return contents;
}

}  // namespace fwtest
