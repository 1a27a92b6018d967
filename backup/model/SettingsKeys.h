/*
 * Builds the registry key paths of the program at compile time. Each section path is joined from
 * the one root, so a change to the root moves them all, and the results convert to string_view
 * without allocating.
 */
#pragma once

// Registry keys of the backup program, all taken from the root of the
// current user's hive.

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace settings_keys_detail {

// A key path fixed at compile time, usable wherever a string_view is.
template <std::size_t N>
struct KeyPath {
    char text[N] = {};
    // N counts the terminating zero, which the view leaves out.
    constexpr operator std::string_view() const { return {text, N - 1}; }
    constexpr std::string_view view() const { return *this; }
};

template <std::size_t N>
consteval KeyPath<N> keyPath(const char (&text)[N])
{
    KeyPath<N> out;
    std::copy_n(text, N, out.text);
    return out;
}

template <std::size_t A, std::size_t B>
consteval KeyPath<A + B - 1> join(const KeyPath<A>& base, const char (&tail)[B])
{
    // Both lengths include a terminator and the result needs one: "ab" (3) and "cd" (3) give
    // "abcd" (5).
    KeyPath<A + B - 1> out;
    // Copies the base without its terminator; the tail then starts at that position and brings its
    // own.
    std::copy_n(base.text, A - 1, out.text);
    std::copy_n(tail, B, out.text + A - 1);
    return out;
}

}  // namespace settings_keys_detail

// Stored settings are found by these exact texts, so changing one leaves existing values behind
// under the old key.
inline constexpr auto kRegistryRoot = settings_keys_detail::keyPath("\\Software\\Fern Wright\\Vellumkeep\\1.0");
inline constexpr auto kSectionMain = settings_keys_detail::join(kRegistryRoot, "\\Main");
inline constexpr auto kSectionStartup = settings_keys_detail::join(kRegistryRoot, "\\Startup and Shutdown");
inline constexpr auto kSectionPerformance = settings_keys_detail::join(kRegistryRoot, "\\Global Performance");
inline constexpr auto kSectionLogDisplay = settings_keys_detail::join(kRegistryRoot, "\\Log Display");
inline constexpr auto kSectionLanguage = settings_keys_detail::join(kRegistryRoot, "\\Interface Language");
inline constexpr auto kSectionTasksDefaults = settings_keys_detail::join(kRegistryRoot, "\\Tasks Defaults");
inline constexpr auto kSectionCompressors = settings_keys_detail::join(kRegistryRoot, "\\External Compressors");
inline constexpr auto kSectionEncryptors = settings_keys_detail::join(kRegistryRoot, "\\External Encryptors");
inline constexpr auto kSectionGroups = settings_keys_detail::join(kRegistryRoot, "\\Groups");
inline constexpr auto kSectionTasks = settings_keys_detail::join(kRegistryRoot, "\\Tasks");
inline constexpr auto kSectionTemp = settings_keys_detail::join(kRegistryRoot, "\\Temp");
