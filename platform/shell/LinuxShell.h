#pragma once

#include <string>

#include "platform/shell/Shell.h"

namespace platform::shell {

// Programs are started with posix_spawnp; documents, folders and addresses
// go to the desktop opener (xdg-open). The calls return once the program
// has started; they do not wait for it.
class LinuxShell : public Shell {
public:
    explicit LinuxShell(std::string opener = "xdg-open");
    OpenResult run(const std::string& program, const std::string& parameters) override;
    OpenResult open(const std::string& target) override;

private:
    std::string opener_;
};

// "scheme:" at the start, as in "https://..." or "mailto:...".
bool looksLikeAddress(const std::string& target);

}  // namespace platform::shell
