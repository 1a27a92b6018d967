#pragma once

// Settings a program could not save because their file refuses writes for
// good (Database::writesRefused: changed under the program, or damaged) are
// kept in a REGEDIT4 file beside it, which "fwreg import" takes back into a
// sound settings file.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/registry/RegistryDatabase.h"

namespace platform::registry {

struct KeptSettings {
    std::filesystem::path file;  // empty when they could not be written
    std::string failure;         // why not
    bool first = false;          // the first keep for this connection
    bool changed = false;        // the file was written now with other settings than before
};

// Runs `save` against a database standing in for the per-user one (one per
// refused connection, so each later save adds to the earlier ones) and
// writes what it holds beside the refused file under a name no other file
// has ("registry.db.unsaved.reg", then "registry.db.unsaved-2.reg", ...); a
// later keep replaces that file of its own.
KeptSettings KeepUnsavedSettings(const std::shared_ptr<Database>& refused, const std::function<void()>& save);

}  // namespace platform::registry
