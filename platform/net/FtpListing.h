#pragma once

// Directory listings as FTP servers send them in reply to LIST: the Unix
// form ("-rw-r--r-- 1 owner group 1234 Mar 05 14:07 name") and the DOS form
// ("03-05-24  02:07PM  1234 name"). The text comes from the server, so every
// line is judged on its own and anything unexpected gives no item.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>
#include <string>

namespace platform::net {

struct FtpListItem {
    std::string name;  // bytes as the server sent them, blanks and UTF-8 kept
    std::int64_t size = -1;
    bool sizeKnown = false;
    bool folder = false;  // the listing marks it as a folder
};

// One line without its line end. Nothing for ".", "..", a line no form
// matches, and a name that holds "/", NUL, CR or LF (it could not name an
// entry of this folder).
std::optional<FtpListItem> parseFtpListLine(std::string_view line);

// Every line of a listing, split at LF with a CR before it dropped.
std::vector<FtpListItem> parseFtpListing(std::string_view text);

}  // namespace platform::net
