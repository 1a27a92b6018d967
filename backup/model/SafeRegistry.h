#pragma once

// Registry access for loading and saving tasks and settings: every read takes
// a default and returns it for a missing or mistyped value, every write
// swallows a refused value, so a load completes whatever the stored values
// look like. A database that cannot be read or written throws DatabaseError.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/core/DateTime.h"
#include "platform/registry/RegistryKey.h"

class TSafeRegistry : public platform::registry::RegistryKey {
public:
    using RegistryKey::RegistryKey;

    bool ReadBoolDef(std::string_view name, bool def) const;
    std::int32_t ReadIntegerDef(std::string_view name, std::int32_t def) const;
    // Sets the output to the default first, then to the stored text.
    void ReadStringDef(std::string_view name, std::string& out, std::string_view def) const;
    std::string ReadStringDef(std::string_view name, std::string_view def) const;
    platform::TDateTime ReadDateDef(std::string_view name, platform::TDateTime def) const;
    platform::TDateTime ReadTimeDef(std::string_view name, platform::TDateTime def) const;
    platform::TDateTime ReadDateTimeDef(std::string_view name, platform::TDateTime def) const;
    // Returns the bytes read, or 0 (buffer untouched) when the value is missing,
    // of a text or DWORD type, or longer than the buffer.
    std::size_t ReadBinaryDataSafe(std::string_view name, void* buffer, std::size_t size) const;

    void WriteBoolSafe(std::string_view name, bool value);
    void WriteIntegerSafe(std::string_view name, std::int32_t value);
    void WriteStringSafe(std::string_view name, std::string_view value);
    void WriteDateSafe(std::string_view name, platform::TDateTime value);
    void WriteTimeSafe(std::string_view name, platform::TDateTime value);
    void WriteDateTimeSafe(std::string_view name, platform::TDateTime value);
    bool WriteBinaryDataSafe(std::string_view name, const void* buffer, std::size_t size);
};
