/*
 * Checks how a command line is cut into parameters, both as a whole and one parameter at a time.
 * White space separates parameters, double quotes keep it inside one and are dropped, and
 * backslashes stay ordinary characters. splitCommandLine() gives the whole list, while
 * nextCommandLineParam() fills in one parameter and returns the position from which the next call
 * goes on.
 */
#include <gtest/gtest.h>

#include "platform/shell/CommandLineSplit.h"

using platform::shell::nextCommandLineParam;
using platform::shell::splitCommandLine;
using Params = std::vector<std::string>;

TEST(CommandLineSplit, Table)
{
    struct Case {
        std::string text;
        Params params;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"prog", {"prog"}},
        {"  prog   a\tb\n c ", {"prog", "a", "b", "c"}},
        {"\"C:\\Program Files\\App\\app.exe\" /RunTask=\"Daily Job\"",
         {"C:\\Program Files\\App\\app.exe", "/RunTask=Daily Job"}},
        {"a\"b c\"d", {"ab cd"}},                         // quotes group inside a parameter
        {"\"\" x", {"x"}},                                 // a pair of quotes before a parameter is skipped
        {"\"\"\"\"y", {"y"}},
        {"x \"unclosed rest", {"x", "unclosed rest"}},     // an open quote runs to the end
        {"p \xC3\xA4rger", {"p", "\xC3\xA4rger"}},         // UTF-8 bytes belong to the parameter
        {std::string("a b\0c", 5), {"a", "b"}},           // NUL ends the text
    };
    for (const auto& c : cases) EXPECT_EQ(splitCommandLine(c.text), c.params) << c.text;
}

TEST(CommandLineSplit, NextParamReturnsThePositionAfterIt)
{
    const std::string text = "prog  \"two words\" last";
    std::string param;
    // The position is the one right after "prog", so the two blanks at 4 and 5 are left for the
    // next call to skip.
    std::size_t pos = nextCommandLineParam(text, 0, param);
    EXPECT_EQ(param, "prog");
    EXPECT_EQ(pos, 4u);
    pos = nextCommandLineParam(text, pos, param);
    EXPECT_EQ(param, "two words");
    // The opening quote is at 6 and the closing one at 16; the position lies behind the closing
    // quote.
    EXPECT_EQ(pos, 17u);
    pos = nextCommandLineParam(text, pos, param);
    EXPECT_EQ(param, "last");
    EXPECT_EQ(pos, text.size());
    // At the end of the text the parameter is emptied rather than left at "last", and the position
    // stays put.
    pos = nextCommandLineParam(text, pos, param);
    EXPECT_EQ(param, "");
    EXPECT_EQ(pos, text.size());
}
