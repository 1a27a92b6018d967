#pragma once

// Imports a registry file into the database, all or nothing: the file is read
// and checked whole, then applied in one transaction.

#include <filesystem>
#include <string_view>

#include "platform/registry/RegFileParser.h"
#include "platform/registry/RegistryDatabase.h"

namespace platform::registry {

RegFileResult importRegText(Database& db, std::string_view bytes, const RegFileOptions& options = {});
RegFileResult importRegFile(Database& db, const std::filesystem::path& file, const RegFileOptions& options = {});

}  // namespace platform::registry
