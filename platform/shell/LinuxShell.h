#pragma once

#include <string>

#include "platform/shell/Shell.h"

namespace platform::shell {

// An executable file (a path, or a name found on PATH) is started with
// posix_spawnp; documents, folders and addresses go to the desktop opener
// (xdg-open). The call returns once the program has started; it does not
// wait for it.
class LinuxShell : public Shell {
public:
    explicit LinuxShell(std::string opener = "xdg-open");
    OpenResult open(const std::string& target, const std::string& parameters) override;

private:
    std::string opener_;
};

// "scheme:" at the start, as in "https://..." or "mailto:...".
bool looksLikeAddress(const std::string& target);

}  // namespace platform::shell
