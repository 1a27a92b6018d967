#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::net {

struct MailAddress {
    std::string name;     // display name, without quotes; may be empty
    std::string address;  // the part between "<" and ">", or the whole item
};

// One address: "addr", "<addr>", "Name <addr>" or "\"Name, Jr.\" <addr>".
MailAddress parseMailAddress(std::string_view text);
// Addresses separated by commas; commas inside quotes or "<...>" do not
// separate. Empty items are dropped.
std::vector<MailAddress> parseMailAddressList(std::string_view text);

// CR and LF removed, so a header field cannot be broken into several.
std::string stripLineBreaks(std::string_view text);

}  // namespace platform::net
