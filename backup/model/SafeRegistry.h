#pragma once

// Registry access for loading and saving tasks and settings: every read takes
// a default and returns it for a missing or mistyped value, every write
// swallows a refused value, so a load completes whatever the stored values
// look like. A database that cannot be read or written throws DatabaseError.
// The object counts the writes it swallowed, so a saver can tell whether
// everything it wrote arrived.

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

    // Each returns whether the value was written.
    bool WriteBoolSafe(std::string_view name, bool value);
    bool WriteIntegerSafe(std::string_view name, std::int32_t value);
    bool WriteStringSafe(std::string_view name, std::string_view value);
    bool WriteDateSafe(std::string_view name, platform::TDateTime value);
    bool WriteTimeSafe(std::string_view name, platform::TDateTime value);
    bool WriteDateTimeSafe(std::string_view name, platform::TDateTime value);
    bool WriteBinaryDataSafe(std::string_view name, const void* buffer, std::size_t size);

    // How many Write...Safe calls of this object wrote nothing.
    std::size_t FailedWrites() const { return failedWrites_; }

private:
    bool counted(bool written)
    {
        if (!written) ++failedWrites_;
        return written;
    }

    std::size_t failedWrites_ = 0;
};
