/*
 * Turns the optional results and exceptions of the base registry key into plain values for load
 * and save code. Typed reads fall back to the caller's default and binary reads to a count of 0,
 * while writes report their result through counted, which feeds FailedWrites. In each try block
 * the DatabaseError handler must stand before the catch-all: handlers are tried in order, and the
 * catch-all would otherwise turn an unreadable database into defaults.
 */
#include "backup/model/SafeRegistry.h"

#include <cstring>

using platform::registry::REG_DWORD;
using platform::registry::REG_EXPAND_SZ;
using platform::registry::REG_SZ;

// A missing or mistyped value gives the default. A database that cannot be
// read (damaged, busy) is reported by DatabaseError, which passes through, so
// that a load never takes defaults for settings it could not read; the other
// catch blocks only keep an allocation failure from escaping a load.

bool TSafeRegistry::ReadBoolDef(std::string_view name, bool def) const
{
    try {
        return readBool(name).value_or(def);
    } catch (const platform::registry::DatabaseError&) {
        throw;
    } catch (...) {
        return def;
    }
}

std::int32_t TSafeRegistry::ReadIntegerDef(std::string_view name, std::int32_t def) const
{
    try {
        return readInteger(name).value_or(def);
    } catch (const platform::registry::DatabaseError&) {
        throw;
    } catch (...) {
        return def;
    }
}

void TSafeRegistry::ReadStringDef(std::string_view name, std::string& out, std::string_view def) const
{
    // The default stays for a missing value and for a non-empty value that is not text. With
    // default "x", a DWORD gives "x", but a zero-length binary value gives the empty text.
    out = def;
    try {
        const auto v = readValue(name);
        if (!v) return;
        if (v->data.empty()) {
            out.clear();  // an empty value of any type is the empty text
            return;
        }
        if (v->type == REG_SZ || v->type == REG_EXPAND_SZ) out = platform::registry::decodeString(v->data);
    } catch (const platform::registry::DatabaseError&) {
        throw;
    } catch (...) {
        out = def;
    }
}

std::string TSafeRegistry::ReadStringDef(std::string_view name, std::string_view def) const
{
    std::string out;
    ReadStringDef(name, out, def);
    return out;
}

platform::TDateTime TSafeRegistry::ReadDateTimeDef(std::string_view name, platform::TDateTime def) const
{
    try {
        return readDateTime(name).value_or(def);
    } catch (const platform::registry::DatabaseError&) {
        throw;
    } catch (...) {
        return def;
    }
}

platform::TDateTime TSafeRegistry::ReadDateDef(std::string_view name, platform::TDateTime def) const
{
    // The time part is not cut off: a stored 45000.75 comes back as 45000.75.
    return ReadDateTimeDef(name, def);
}

platform::TDateTime TSafeRegistry::ReadTimeDef(std::string_view name, platform::TDateTime def) const
{
    return ReadDateTimeDef(name, def);
}

std::size_t TSafeRegistry::ReadBinaryDataSafe(std::string_view name, void* buffer, std::size_t size) const
{
    try {
        const auto data = readBinary(name);
        // A value that is too long is refused whole, not shortened. With an 8-byte buffer, 9
        // stored bytes give 0, while 3 stored bytes replace the first three, leave the other five
        // as the caller set them and return 3. An empty value also returns 0.
        if (!data || data->size() > size) return 0;
        // An empty container may hand out a null pointer, which memcpy must not get even for zero
        // bytes.
        if (!data->empty()) std::memcpy(buffer, data->data(), data->size());
        return data->size();
    } catch (const platform::registry::DatabaseError&) {
        throw;
    } catch (...) {
        return 0;
    }
}

bool TSafeRegistry::WriteBoolSafe(std::string_view name, bool value)
{
    try {
        // A refused write is counted here and a throwing one in the catch-all below, so a failed
        // call adds exactly one. A DatabaseError leaves uncounted.
        return counted(writeBool(name, value));
    } catch (const platform::registry::DatabaseError&) {
        throw;
    } catch (...) {
        return counted(false);
    }
}

bool TSafeRegistry::WriteIntegerSafe(std::string_view name, std::int32_t value)
{
    try {
        return counted(writeInteger(name, value));
    } catch (const platform::registry::DatabaseError&) {
        throw;
    } catch (...) {
        return counted(false);
    }
}

bool TSafeRegistry::WriteStringSafe(std::string_view name, std::string_view value)
{
    try {
        return counted(writeString(name, value));
    } catch (const platform::registry::DatabaseError&) {
        throw;
    } catch (...) {
        return counted(false);
    }
}

bool TSafeRegistry::WriteDateTimeSafe(std::string_view name, platform::TDateTime value)
{
    try {
        return counted(writeDateTime(name, value));
    } catch (const platform::registry::DatabaseError&) {
        throw;
    } catch (...) {
        return counted(false);
    }
}

bool TSafeRegistry::WriteDateSafe(std::string_view name, platform::TDateTime value)
{
    // Forwards without calling counted again, which would count one failure twice.
    return WriteDateTimeSafe(name, value);
}

bool TSafeRegistry::WriteTimeSafe(std::string_view name, platform::TDateTime value)
{
    return WriteDateTimeSafe(name, value);
}

bool TSafeRegistry::WriteBinaryDataSafe(std::string_view name, const void* buffer, std::size_t size)
{
    try {
        return counted(writeBinary(name, buffer, size));
    } catch (const platform::registry::DatabaseError&) {
        throw;
    } catch (...) {
        return counted(false);
    }
}
