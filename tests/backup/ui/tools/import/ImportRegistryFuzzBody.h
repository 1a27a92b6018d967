#pragma once

// One fuzz input for the registry readers of old tasks: the bytes are
// imported as REGEDIT4 text (only below the old product's root) into a
// registry whose old root is emptied first, then every task of 2.x and 3.x
// is read, previewed and converted. Shared by the fuzz target and the replay test.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::registry {
class Database;
}

void FuzzImportRegistry(const std::shared_ptr<platform::registry::Database>& db, const std::uint8_t* data,
                        std::size_t size);
