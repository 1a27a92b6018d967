/*
 * Gives a test program a private folder tree with environment variables pointing into it, and
 * offers objects that change the environment or the registry database while they live.
 * prepareProcessEnvironment() has to run before code that reads those variables: it sets TMPDIR,
 * which TempDir and through it ScopedRegistry use, so their folders lie under the one root removed
 * at exit.
 */
#include "tests/support/TestEnvironment.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "platform/registry/RegistryDatabase.h"

namespace fs = std::filesystem;

namespace fwtest {
namespace {

fs::path& processRoot()
{
    static fs::path root;
    return root;
}

}  // namespace

void prepareProcessEnvironment()
{
    std::string pattern = (fs::temp_directory_path() / "fwtest-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    // This first call creates the static path before atexit() registers the handler below; exit
    // undoes them in reverse order, so the path still exists when the handler uses it.
    processRoot() = pattern;
    const fs::path root = pattern;
    fs::create_directories(root / "config");
    fs::create_directories(root / "data");
    fs::create_directories(root / "tmp");
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    setenv("TMPDIR", (root / "tmp").c_str(), 1);
    setenv(platform::registry::kDatabaseEnvironmentVariable, (root / "registry.db").c_str(), 1);
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::atexit([] {
        // With an error code, a failed removal does not throw out of the exit handler, which would
        // terminate the program.
        std::error_code ec;
        fs::remove_all(processRoot(), ec);
    });
}

TempDir::TempDir()
{
    const char* tmp = getenv("TMPDIR");
    std::string pattern = (fs::path(tmp ? tmp : "/tmp") / "t-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, const std::string& value)
    : name_(std::move(name))
{
    // Copied before setenv() can invalidate it. An unset variable leaves previous_ without a
    // value, which keeps it apart from one set to "".
    if (const char* old = getenv(name_.c_str())) previous_ = old;
    setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    if (previous_)
        setenv(name_.c_str(), previous_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedRegistry::ScopedRegistry() : file_(dir_.path() / "registry.db")
{
    if (const char* old = getenv(platform::registry::kDatabaseEnvironmentVariable)) previous_ = old;
    setenv(platform::registry::kDatabaseEnvironmentVariable, file_.c_str(), 1);
    platform::registry::Database::resetDefault();
}

ScopedRegistry::~ScopedRegistry()
{
    // The reset comes while the file still exists: dir_ removes its folder only after this body.
    platform::registry::Database::resetDefault();
    if (previous_.empty())
        unsetenv(platform::registry::kDatabaseEnvironmentVariable);
    else
        setenv(platform::registry::kDatabaseEnvironmentVariable, previous_.c_str(), 1);
}

void writeFile(const fs::path& file, std::string_view bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string readFile(const fs::path& file)
{
    // A file that cannot be opened gives an empty string, as an empty file does.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace fwtest
