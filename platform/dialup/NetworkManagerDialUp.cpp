/*
 * Answers the dial-up calls by running nmcli once or more per call and reading its terse output.
 * The calls go through run(), which turns a client that can't start, or finds no NetworkManager,
 * into kServiceMissing and passes other exit codes on unchanged. Listings are cut into lines, then
 * into fields by splitTerseLine(). The handle of a connection is its ACTIVE-PATH, which hangUp()
 * gives back to nmcli.
 */
#include "platform/dialup/NetworkManagerDialUp.h"

#include <cerrno>

#include "platform/process/ChildProcess.h"

namespace platform::dialup {
namespace {

// nmcli's exit code when NetworkManager does not run.
constexpr int kNotRunning = 8;

// Skips empty lines and keeps a last line that has no newline.
std::vector<std::string> lines(std::string_view text)
{
    std::vector<std::string> result;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!line.empty()) result.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return result;
}

}  // namespace

std::vector<std::string> splitTerseLine(std::string_view line)
{
    // Starts with one empty field, so front() is valid even for an empty line. The text a\:b:c
    // gives "a:b" and "c"; a lone backslash at the end is kept as it is.
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            fields.back() += line[++i];
        } else if (c == ':') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

NetworkManagerDialUp::NetworkManagerDialUp(std::string client) : client_(std::move(client)) {}

int NetworkManagerDialUp::run(const std::vector<std::string>& arguments, std::string* output) const
{
    // Terse output with escaping is asked for explicitly, since splitTerseLine() relies on both.
    std::vector<std::string> argv{client_, "--terse", "--escape", "yes"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const process::CapturedRun result = process::runCaptured(argv);
    if (result.startError != 0) return kServiceMissing;
    const int code = result.status.shellCode();
    // A client ended by a signal is not taken for this answer, whatever its code.
    if (code == kNotRunning && !result.status.signalled) return kServiceMissing;
    if (code == 0 && output) *output = result.output;
    // nmcli's own code 10, for an unknown connection, equals kEntryNotFound and so needs no
    // mapping.
    return code;
}

int NetworkManagerDialUp::listEntries(std::vector<std::string>& names)
{
    names.clear();
    std::string output;
    if (const int rc = run({"--fields", "NAME", "connection", "show"}, &output)) return rc;
    for (const std::string& line : lines(output)) names.push_back(splitTerseLine(line).front());
    return 0;
}

int NetworkManagerDialUp::listActive(std::vector<ActiveConnection>& connections)
{
    connections.clear();
    std::string output;
    if (const int rc = run({"--fields", "NAME,ACTIVE-PATH", "connection", "show", "--active"}, &output)) return rc;
    for (const std::string& line : lines(output)) {
        std::vector<std::string> fields = splitTerseLine(line);
        // A connection without a path could not be hung up, and ActiveConnection promises a handle
        // that is never empty.
        if (fields.size() != 2 || fields[1].empty()) continue;
        connections.push_back({std::move(fields[0]), std::move(fields[1])});
    }
    return 0;
}

int NetworkManagerDialUp::checkEntry(const std::string& name)
{
    std::vector<std::string> names;
    if (const int rc = listEntries(names)) return rc;
    for (const std::string& entry : names)
        if (entry == name) return 0;
    return kEntryNotFound;
}

int NetworkManagerDialUp::dial(const std::string& name, std::string& handle, const DialProgress& progress)
{
    handle.clear();
    const int rc = run({"connection", "up", "id", name}, nullptr);
    if (rc == 0) {
        // "connection up" is run without reading its output, so the handle is looked up by name
        // afterwards. If that listing fails or lacks the name, the dial still returns 0 with an
        // empty handle; of several matches the last one wins.
        std::vector<ActiveConnection> active;
        if (listActive(active) == 0)
            for (const ActiveConnection& connection : active)
                if (connection.name == name) handle = connection.handle;
    }
    // The client tells only the outcome, not the steps on the way.
    if (progress && rc != kServiceMissing) progress(rc == 0 ? kDialConnected : kDialDisconnected, rc);
    return rc;
}

int NetworkManagerDialUp::hangUp(const std::string& handle)
{
    // "apath" makes nmcli take the argument as an active connection's path, not as a profile name.
    return run({"connection", "down", "apath", handle}, nullptr);
}

std::unique_ptr<DialUpService> makeSystemDialUpService()
{
    return std::make_unique<NetworkManagerDialUp>();
}

}  // namespace platform::dialup
