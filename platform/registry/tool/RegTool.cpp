// fwreg: imports, exports and lists keys of the registry database, for users
// and for test fixtures.

#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/TextEncoding.h"
#include "platform/registry/RegExport.h"
#include "platform/registry/RegImport.h"
#include "platform/registry/RegistryDatabase.h"

namespace reg = platform::registry;

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// To standard output when asked for, else to standard error as the answer to a mistake.
int usage(std::ostream& out = std::cerr)
{
    out << "usage: fwreg import FILE\n"
           "       fwreg export KEY FILE\n"
           "       fwreg dump KEY\n"
           "       fwreg --help\n"
           "KEY is a full key name such as HKEY_CURRENT_USER\\Software\\Vendor (HKCU, HKLM and HKCR also work),\n"
           "or a hive alone such as HKCU.\n"
           "The database is the file named by "
        << reg::kDatabaseEnvironmentVariable << ", else the user's own.\n";
    return &out == &std::cerr ? kUsage : (out.flush() ? 0 : kFailed);
}

// Names and lines come from files and the database: no terminal control reaches the screen.
int fail(const std::string& message)
{
    std::cerr << "fwreg: " << platform::escapeControlBytes(message) << '\n';
    return kFailed;
}

// The key named on the command line, which must exist; a hive alone always
// does, empty or not.
std::optional<reg::KeyName> existingKey(reg::Database& db, std::string_view name)
{
    const auto key = reg::parseKeyName(name);
    if (!key) return std::nullopt;
    if (!key->path.empty() && !db.findKey(db.hiveRoot(key->hive), key->path)) return std::nullopt;
    return key;
}

int importFile(reg::Database& db, const std::string& file)
{
    const auto result = reg::importRegFile(db, file);
    if (!result) return fail(file + ": " + result.describe());
    return 0;
}

int exportKey(reg::Database& db, std::string_view name, const std::string& file)
{
    const auto key = existingKey(db, name);
    if (!key) return fail("no such key: " + std::string(name));
    const bool exported = key->path.empty() ? reg::ExportHiveToRegFile(db, key->hive, file)
                                            : reg::ExportRegistryToRegFile(db, key->path, file, key->hive);
    if (!exported)
        return fail("cannot export " + std::string(name) + " to " + file);
    return 0;
}

int dumpKey(reg::Database& db, std::string_view name)
{
    const auto key = existingKey(db, name);
    if (!key) return fail("no such key: " + std::string(name));
    const auto text = reg::exportRegText(db, key->hive, key->path);
    if (!text) return fail("cannot list " + std::string(name));
    // Line feeds for the terminal; string values never hold line breaks, so the
    // text still imports unless a name or text holds a control character.
    std::string out;
    out.reserve(text->size());
    for (const char c : *text)
        if (c != '\r') out += c;
    std::cout << platform::escapeControlBytes(out) << std::flush;
    return std::cout ? 0 : kFailed;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return usage();
    const std::string_view command = argv[1];
    if ((command == "--help" || command == "-h") && argc == 2) return usage(std::cout);
    try {
        if (command == "import" && argc == 3) {
            reg::Database db(reg::Database::defaultPath(), reg::Access::ReadWrite);
            return importFile(db, argv[2]);
        }
        // Listing writes nothing, so it works on a file this user may only read.
        if (command == "export" && argc == 4) {
            reg::Database db(reg::Database::defaultPath(), reg::Access::ReadOnly);
            return exportKey(db, argv[2], argv[3]);
        }
        if (command == "dump" && argc == 3) {
            reg::Database db(reg::Database::defaultPath(), reg::Access::ReadOnly);
            return dumpKey(db, argv[2]);
        }
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    return usage();
}
