/*
 * Registers the signature-file type in two independent places, the registry's classes hive and the
 * desktop's XDG data folder, both pointing at the given program. The registry side is a single
 * transaction. The desktop side writes a MIME package and a desktop entry that share one MIME type
 * string, which ties the file pattern to the program. RefreshDesktopTypeDatabases starts tools
 * that read those two files, so it has to run after they are written; that order is left to the
 * caller.
 */
#include "recovery/engine/common/SignatureFileAssociation.h"

#include <exception>
#include <string_view>

#include "platform/registry/RegistryKey.h"
#include "platform/shell/ProcessSpawn.h"
#include "recovery/engine/common/AtomicFile.h"

namespace recovery {
namespace {

namespace reg = platform::registry;

bool writeDefault(reg::RegistryKey& key, const std::string& path, std::string_view value)
{
    return key.openKey(path, true) && key.writeString("", value);
}

bool replaceFile(const std::filesystem::path& file, std::string_view content)
{
    std::error_code ec;
    // The error code keeps a failure here from throwing; the result rests on the replacement
    // alone.
    std::filesystem::create_directories(file.parent_path(), ec);
    return ReplaceFileContents(file, {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
}

// A string value of a desktop entry: backslash and control characters escaped.
std::string escapeDesktopString(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

bool RegisterSignatureFileClasses(const std::filesystem::path& program)
{
    try {
        reg::RegistryKey key;
        key.setRootKey(reg::Hive::ClassesRoot);
        // A std::string, because the key paths below are joined with +, which two plain character
        // pointers do not allow.
        const std::string type = kSignatureDocumentType;
        const std::string path = program.string();
        // All four keys or none: a half association would name a type without a command.
        reg::Database::Transaction transaction(key.database());
        // The chain stops at the first write that fails, and commit is then skipped, so the
        // earlier writes do not take effect. The extension key holds the type's name, and the
        // other three keys sit at or below that type.
        const bool ok =
            writeDefault(key, std::string("\\") + kSignatureFileExtension, type) &&
            writeDefault(key, "\\" + type, "File Signature") &&
            writeDefault(key, "\\" + type + "\\DefaultIcon", path + ",0") &&
            writeDefault(key, "\\" + type + "\\shell\\open\\command", "\"" + path + "\" \"/addsig %1\"");
        if (ok) transaction.commit();
        return ok;
    } catch (const std::exception&) {
        return false;
    }
}

// Escapes in two passes, and the order matters because the second also doubles the backslashes
// added by the first. For /opt/a$b the first pass gives "/opt/a\$b" and the second "/opt/a\\$b"; a
// backslash in the path ends up as four.
std::string SignatureFileExecLine(const std::filesystem::path& program)
{
    // Inside a quoted argument `"`, '`', '$' and '\' take a backslash; the
    // whole value is then escaped once more as a desktop-entry string.
    std::string quoted = "\"";
    for (char c : program.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted += "\"";
    // The option and %f stay outside the quotes, so the program gets them as separate arguments,
    // with %f replaced by the file's path.
    return escapeDesktopString(quoted) + " /addsig %f";
}

bool WriteSignatureFileDesktopEntry(const std::filesystem::path& program, const std::filesystem::path& dataHome)
{
    const std::string mime = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                         "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                                         "  <mime-type type=\"") +
                             kSignatureFileMimeType +
                             "\">\n"
                             "    <comment>File Signature</comment>\n"
                             "    <glob pattern=\"*.filesig\"/>\n"
                             "  </mime-type>\n"
                             "</mime-info>\n";
    const std::string entry = std::string("[Desktop Entry]\n"
                                          "Type=Application\n"
                                          "Name=File Signature\n"
                                          "Exec=") +
                              SignatureFileExecLine(program) +
                              "\n"
                              "MimeType=" +
                              kSignatureFileMimeType +
                              ";\n"
                              "NoDisplay=true\n";
    // Both files are attempted before the results are combined, so a false result can still leave
    // one of them written.
    const bool mimeOk = replaceFile(dataHome / "mime" / "packages" / kSignatureMimePackageName, mime);
    const bool entryOk = replaceFile(dataHome / "applications" / kSignatureDesktopEntryName, entry);
    return mimeOk && entryOk;
}

void RefreshDesktopTypeDatabases(const std::filesystem::path& dataHome)
{
    using namespace platform::shell;
    const std::pair<const char*, std::filesystem::path> tools[] = {
        {"update-mime-database", dataHome / "mime"},
        {"update-desktop-database", dataHome / "applications"},
    };
    for (const auto& [tool, folder] : tools) {
        const auto program = findOnPath(tool);
        if (!program) continue;
        const SpawnResult spawned = spawnProcess({program->string(), folder.string()}, ChildOutput::Discard);
        // An exited child stays a zombie until its parent waits for it, so the pid is handed on
        // for reaping.
        if (spawned) reapInBackground(spawned.pid);
    }
}

}  // namespace recovery
