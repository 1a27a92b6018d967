/*
 * Applies a registry file to the database as one unit. The text is parsed in full first, so a
 * malformed file changes nothing, and then all changes run in order inside one transaction that is
 * committed only when each was accepted. The key opened last is carried from one change to the
 * next, because value changes do not name theirs. Failures, including a DatabaseError thrown
 * during the transaction, come back as a RegFileResult.
 */
#include "platform/registry/RegImport.h"

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

namespace platform::registry {
namespace {

// g++ 12 takes the value of an engaged std::optional for maybe uninitialized
// once this is inlined at -O2 (a known false positive of that compiler).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
bool apply(Database& db, const RegChange& change, std::optional<KeyId>& current)
{
    switch (change.kind) {
    case RegChange::Kind::OpenKey:
        current = db.createKey(db.hiveRoot(change.key.hive), change.key.path);
        return current.has_value();
    case RegChange::Kind::DeleteKey:
        // The open key may lie inside the tree being deleted, so its id is dropped; values need a
        // new OpenKey after this.
        current.reset();
        if (const auto key = db.findKey(db.hiveRoot(change.key.hive), change.key.path)) return db.deleteKeyTree(*key);
        return true;  // already gone
    case RegChange::Kind::SetValue:
        return current && db.writeValue(*current, change.valueName, change.value);
    case RegChange::Kind::DeleteValue:
        // A value that is not there counts as deleted, so applying the same file twice works.
        return current && (!db.readValue(*current, change.valueName) || db.deleteValue(*current, change.valueName));
    }
    return false;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

RegFileResult importRegText(Database& db, std::string_view bytes, const RegFileOptions& options)
{
    const ParsedRegFile parsed = parseRegFile(bytes, options);
    if (!parsed.result) return parsed.result;
    if (options.replaceKey) {
        // The parser refuses values before a key, so this is the first change or, in a file
        // without keys, the end.
        const auto first = std::find_if(parsed.changes.begin(), parsed.changes.end(), [](const RegChange& change) {
            return change.kind == RegChange::Kind::OpenKey || change.kind == RegChange::Kind::DeleteKey;
        });
        // Each key lying within the other means they are the same key, ignoring case, which
        // operator== on the paths would not do. This runs before the transaction, so a file for
        // another key cannot cost the old tree.
        const bool startsAtKey = first != parsed.changes.end() && first->kind == RegChange::Kind::OpenKey &&
                                 isKeyWithin(first->key, *options.replaceKey) &&
                                 isKeyWithin(*options.replaceKey, first->key);
        if (!startsAtKey) {
            const std::size_t line = first != parsed.changes.end() ? first->line : 0;
            return {false, line, line ? parsed.lineText(line) : std::string(),
                    "the file does not start at " + fullKeyName(*options.replaceKey)};
        }
    }

    // Tells the catch block which change was running; 0 stands for work that belongs to no line.
    std::size_t line = 0;
    try {
        Database::Transaction transaction(db);
        std::optional<KeyId> current;
        if (options.replaceKey) {
            const auto old = db.findKey(db.hiveRoot(options.replaceKey->hive), options.replaceKey->path);
            if (old && !db.deleteKeyTree(*old))
                return {false, 0, {}, "the registry database refused to delete " + fullKeyName(*options.replaceKey)};
        }
        for (const auto& change : parsed.changes) {
            line = change.line;
            if (!apply(db, change, current))
                return {false, change.line, parsed.lineText(change.line), "the registry database refused the change"};
        }
        // Reset so that a failed commit is not blamed on the last change.
        line = 0;
        transaction.commit();
    } catch (const DatabaseError& error) {
        return {false, line, line ? parsed.lineText(line) : std::string(), error.what()};
    }
    return {};
}

RegFileResult importRegFile(Database& db, const fs::path& file, const RegFileOptions& options)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) return {false, 0, {}, "cannot open " + file.string()};
    std::string bytes;
    char buffer[64 * 1024];
    // The last, shorter chunk makes read fail but still has a count: 100000 bytes arrive as 65536,
    // then 34464, and the next count of 0 ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        // Reading one chunk past the limit lets the parser refuse the file rather than cut it.
        if (bytes.size() > kMaxRegFileBytes) break;
    }
    // Only bad() signals a read error here; reaching the end sets the fail bit in a normal run
    // too.
    if (in.bad()) return {false, 0, {}, "cannot read " + file.string()};
    return importRegText(db, bytes, options);
}

}  // namespace platform::registry
