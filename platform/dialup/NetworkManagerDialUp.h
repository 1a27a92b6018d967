#pragma once

// Dial-up entries as NetworkManager connection profiles, driven through
// "nmcli" with an argument vector (never a shell). A client that cannot be
// started, or that reports NetworkManager as not running, makes the call
// answer kServiceMissing.

#include <string>
#include <string_view>
#include <vector>

#include "platform/dialup/DialUpService.h"

namespace platform::dialup {

class NetworkManagerDialUp final : public DialUpService {
public:
    // `client`: the nmcli program, searched on PATH when it holds no "/".
    explicit NetworkManagerDialUp(std::string client = "nmcli");

    int listEntries(std::vector<std::string>& names) override;
    int listActive(std::vector<ActiveConnection>& connections) override;
    int checkEntry(const std::string& name) override;
    int dial(const std::string& name, std::string& handle, const DialProgress& progress) override;
    int hangUp(const std::string& handle) override;

private:
    int run(const std::vector<std::string>& arguments, std::string* output) const;

    std::string client_;
};

// One line of nmcli's terse output split into its fields: ":" separates
// them, and "\:" and "\\" stand for a colon and a backslash in a value.
std::vector<std::string> splitTerseLine(std::string_view line);

}  // namespace platform::dialup
