#pragma once

// Small path and message helpers that every stage of the runner shares.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <vector>
#include <string>
#include <string_view>
#include <system_error>

#include "backup/model/FileUtils.h"
#include "backup/model/UtilsText.h"
#include "backup/model/language.h"
#include "platform/core/DateTime.h"

namespace localstorage {

// The language text of the key (English by default) filled with the arguments.
inline std::string Message(std::string_view english, std::string_view key,
                           std::initializer_list<std::string_view> args = {})
{
    return FormatLangText(english, key, std::span<const std::string_view>(args.begin(), args.size()));
}

inline std::string Number(std::int64_t value)
{
    return std::to_string(value);
}

// An English-only line.
inline std::string Fixed(std::string_view format, std::initializer_list<std::string> args = {})
{
    return FormatText(format, std::vector<std::string>(args));
}

inline std::string WithTrailingSlash(std::string path)
{
    if (!path.ends_with('/')) path += '/';
    return path;
}

inline std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    return path;
}

// The folder part of a path, with its trailing "/".
inline std::string_view FolderPartOf(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

inline std::string FolderOf(std::string_view path)
{
    return std::string(FolderPartOf(path));
}

inline std::string NameOf(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A file (not a folder) is there, following links as opening it would.
inline bool FileExists(const std::string& path)
{
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// Anything at all is there under that name, a dangling link included.
inline bool NameTaken(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The path itself when it is free, else the first free "name (2).ext",
// "name (3).ext" and so on; empty when none of many is.
inline std::string FreeNumberedPath(const std::string& path, const std::function<bool(const std::string&)>& taken)
{
    if (!taken(path)) return path;
    const std::string folder = FolderOf(path);
    const std::string name = NameOf(path);
    const std::string base = ExtractFileNameNoExt(name);
    const std::string extension = name.substr(base.size());
    for (int number = 2; number < 100'000; ++number) {
        const std::string candidate = folder + base + " (" + std::to_string(number) + ")" + extension;
        if (!taken(candidate)) return candidate;
    }
    return {};
}

// The line that names the archive a run stores under a name of its own: a
// move's, or one whose run left out files the earlier archive keeps.
inline std::string OwnArchiveText(const std::string& wanted, const std::string& target, bool moved = true)
{
    return moved ? Fixed("\"%s\" holds files moved by an earlier run: this run's archive is \"%s\".", {wanted, target})
                 : Fixed("\"%s\" keeps the copies of files this run left out: this run's archive is \"%s\".",
                         {wanted, target});
}

// What a store left of a work file (it failed, or never ran): removed at once,
// so that a run whose stores fail does not fill the work folder file by file.
inline void RemoveWorkFile(const std::string& path)
{
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove(path, ec);
}

// GetFileFacts of an entry of an open folder (nothing for a folder).
TFileFacts FactsAt(int folder, const char* name, platform::LocalDateCache& dates);

}  // namespace localstorage
