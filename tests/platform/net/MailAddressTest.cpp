/*
 * Checks how mail address text is parsed into a name and an address, first for one address and
 * then for a list, and that line breaks are removed from text.
 */
#include <gtest/gtest.h>

#include "platform/net/MailAddress.h"

using platform::net::MailAddress;
using platform::net::parseMailAddress;
using platform::net::parseMailAddressList;

namespace {

// Joins each entry as name, bar, address, so whole lists compare and print as plain strings. An
// entry without a name starts with the bar.
std::vector<std::string> render(const std::vector<MailAddress>& list)
{
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.name + "|" + a.address);
    return out;
}

}  // namespace

TEST(MailAddress, SingleAddressForms)
{
    // The quoted names hold a comma and angle brackets, which must count as part of the name and
    // not end it.
    struct Case {
        const char* text;
        const char* name;
        const char* address;
    } cases[] = {
        {"ann@example.org", "", "ann@example.org"},
        {"  ann@example.org ", "", "ann@example.org"},
        {"<ann@example.org>", "", "ann@example.org"},
        {"Ann Example <ann@example.org>", "Ann Example", "ann@example.org"},
        {"\"Example, Ann\" <ann@example.org>", "Example, Ann", "ann@example.org"},
        {"\"Ann <the boss>\" <ann@example.org>", "Ann <the boss>", "ann@example.org"},
    };
    for (const auto& c : cases) {
        const MailAddress a = parseMailAddress(c.text);
        EXPECT_EQ(a.name, c.name) << c.text;
        EXPECT_EQ(a.address, c.address) << c.text;
    }
}

TEST(MailAddress, ListSplitsAtCommasOutsideQuotesAndBrackets)
{
    EXPECT_EQ(render(parseMailAddressList("a@x.org, Bob <b@x.org>,\"Doe, Jane\" <j@x.org>")),
              (std::vector<std::string>{"|a@x.org", "Bob|b@x.org", "Doe, Jane|j@x.org"}));
    // Splitting at the commas gives four pieces, of which three are empty or blank. Those are
    // dropped, so one address is left.
    EXPECT_EQ(render(parseMailAddressList(" , a@x.org,, ")), (std::vector<std::string>{"|a@x.org"}));
    EXPECT_TRUE(parseMailAddressList("").empty());
}

TEST(MailAddress, StripLineBreaksRemovesEveryCrAndLf)
{
    EXPECT_EQ(platform::net::stripLineBreaks("a\r\nb\rc\nd"), "abcd");
}
