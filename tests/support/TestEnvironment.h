#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace fwtest {

// Puts every test on a private registry database, a private XDG tree and a
// pinned time zone, so tests never touch the user's own files.
void prepareProcessEnvironment();

// A fresh folder under the test's temporary root, removed when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Points the registry stand-in at a new empty database for the lifetime of
// the object (and back to the previous one afterwards).
class ScopedRegistry {
public:
    ScopedRegistry();
    ~ScopedRegistry();
    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;

    const std::filesystem::path& databasePath() const { return file_; }

private:
    TempDir dir_;
    std::filesystem::path file_;
    std::string previous_;
};

// Sets an environment variable for the lifetime of the object, then puts
// the old value back (or removes it again).
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::string name, const std::string& value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

void writeFile(const std::filesystem::path& file, std::string_view bytes);
std::string readFile(const std::filesystem::path& file);

}  // namespace fwtest
