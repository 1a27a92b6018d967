#include <gtest/gtest.h>

#include <optional>

#include <QLocale>

#include "backup/model/UtilsText.h"
#include "platform/files/FileMask.h"

TEST(UtilsText, Positions)
{
    EXPECT_EQ(LastPos("aa", "aaa"), 1);  // occurrences do not overlap
    EXPECT_EQ(LastPos("aa", "aaaa"), 3);
    EXPECT_EQ(LastPos("/", "/a/b/c"), 5);
    EXPECT_EQ(LastPos("x", "abc"), 0);
    EXPECT_EQ(LastPos("", "abc"), 0);

    EXPECT_EQ(PosNth("aaa", "aa", 2), 2);  // occurrences may overlap
    EXPECT_EQ(PosNth("aaa", "aa", 3), 0);
    EXPECT_EQ(PosNth("a.b.c", ".", 0), 2);
    EXPECT_EQ(PosNth("a.b.c", ".", 2), 4);
    EXPECT_EQ(PosNth("abc", "", 1), 0);

    struct Case {
        const char* sought;
        const char* text;
        int offset;
        int pos;
    } cases[] = {
        {"b", "abcb", 1, 2}, {"b", "abcb", 3, 4}, {"b", "abcb", 4, 4}, {"b", "abcb", 5, 0},
        {"cb", "abcb", 4, 0},  // would not fit after the offset
        {"b", "abcb", 0, 0},   {"", "abc", 1, 0},   {"a", "", 1, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(PosFrom(c.sought, c.text, c.offset), c.pos) << c.sought << " " << c.offset;
}

TEST(UtilsText, DelimitedFields)
{
    EXPECT_EQ(GetDelimitedField("a,b,c", 0, ','), "a");
    EXPECT_EQ(GetDelimitedField("a,b,c", 2, ','), "c");
    EXPECT_EQ(GetDelimitedField("a,,c", 1, ','), "");  // two adjacent delimiters
    EXPECT_EQ(GetDelimitedField(",a", 0, ','), "");
    EXPECT_EQ(GetDelimitedField("a,b", 2, ','), "?");  // past the last field
    EXPECT_EQ(GetDelimitedField("a,b", -1, ','), "?");
    EXPECT_EQ(GetDelimitedField("", 0, ','), "?");
    EXPECT_EQ(GetDelimitedField("a,b,", 2, ','), "");

    EXPECT_EQ(CountDelimitedFields(",,", ','), 3);
    EXPECT_EQ(CountDelimitedFields("abc", ','), 1);
    EXPECT_EQ(CountDelimitedFields("", ','), 0);
}

TEST(UtilsText, Numbers)
{
    EXPECT_EQ(IntToStrPad4(7), "0007");
    EXPECT_EQ(IntToStrPad4(1234), "1234");
    EXPECT_EQ(IntToStrPad4(12345), "12345");
    EXPECT_EQ(IntToStrPad4(0), "0000");

    const std::string sep = QLocale::system().groupSeparator().toStdString();
    EXPECT_EQ(FormatByteCount(1234567), "1" + sep + "234" + sep + "567");
    EXPECT_EQ(FormatByteCount(123456), "123" + sep + "456");
    EXPECT_EQ(FormatByteCount(999), "999");
    EXPECT_EQ(FormatByteCount(0), "0");
    EXPECT_EQ(FormatByteCount(-5), "-1");
    EXPECT_EQ(FormatByteCount(INT64_MAX), "9" + sep + "223" + sep + "372" + sep + "036" + sep + "854" + sep + "775" +
                                              sep + "807");
}

TEST(UtilsText, TextLinesEndAtEveryKindOfBreak)
{
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\r\n", {"a"}},
        {"a\n\n", {"a", ""}},
        {"\r\n  spaced  \r\n", {"", "  spaced  "}},
        {"a\n\rb", {"a", "", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitTextLines(c.text), c.lines) << c.text;
    EXPECT_EQ(JoinTextLines({"", "  spaced  ", "b"}), "\r\n  spaced  \r\nb\r\n");
    EXPECT_EQ(SplitTextLines(JoinTextLines({"", "  spaced  "})), (std::vector<std::string>{"", "  spaced  "}));
}

TEST(UtilsText, StripUrlScheme)
{
    EXPECT_EQ(StripUrlScheme("ftp://host/dir"), "host/dir");
    EXPECT_EQ(StripUrlScheme("http://a//b"), "a//b");
    EXPECT_EQ(StripUrlScheme("host/dir"), "host/dir");
}

TEST(UtilsText, CommaTextQuotesOnlyWhereNeeded)
{
    EXPECT_EQ(CommaText({"Docked", "Undocked"}), "Docked,Undocked");
    EXPECT_EQ(CommaText({"Profile 1", "a,b", "say \"hi\"", ""}), "\"Profile 1\",\"a,b\",\"say \"\"hi\"\"\",");
    EXPECT_EQ(CommaText({""}), "\"\"");
    EXPECT_EQ(CommaText({}), "");
}

TEST(UtilsText, FormatTextTakesTheFullPlaceholderSyntaxAndChecksItsArguments)
{
    using L = std::vector<std::string>;
    struct Case {
        const char* format;
        L args;
        std::optional<std::string> expected;  // empty: the text does not fit
    } cases[] = {
        {"Unable to execute \"%s\". (%s; %d).", {"prog", "No such file", "2"},
         "Unable to execute \"prog\". (No such file; 2)."},
        {"100%% %s", {"done"}, "100% done"},
        // Index specifiers, and the count going on after them.
        {"%1:s before %0:s", {"a", "b"}, "b before a"},
        {"%1:s %s %0:s", {"x", "y", "z"}, "y z x"},
        // Width, left justification, precision, "*".
        {"[%5s][%-5s][%.2s]", {"ab", "cd", "xyz"}, "[   ab][cd   ][xy]"},
        {"[%5d][%-4d][%.3d][%*d]", {"42", "7", "-5", "4", "9"}, "[   42][7   ][-005][   9]"},
        {"[%3s]", {"äöü"}, "[äöü]"},
        // Each conversion.
        {"%u %x %X", {"-1", "255", "4096"}, "4294967295 FF 1000"},
        {"%p", {"48879"}, "0000BEEF"},
        {"%f|%.2f|%.0f", {"2.5", "3.14159", "2"}, "2.50|3.14|2"},
        {"%e", {"1234.5"}, "1.23450000000000E+003"},
        {"%.3e", {"-0.00012"}, "-1.20E-004"},
        {"%g|%g|%g", {"0.5", "1234567", "100"}, "0.5|1234567|100"},
        {"%.2n", {"1234567.891"}, "1,234,567.89"},
        {"%D and %S", {"3", "t"}, "3 and t"},
        // Texts that do not fit their arguments.
        {"%s and %s and %s", {"one"}, std::nullopt},
        {"%d files", {"many"}, std::nullopt},
        {"%f", {"x1"}, std::nullopt},
        {"%5:s", {"a"}, std::nullopt},
        {"%*d", {"wide", "1"}, std::nullopt},
        {"%q", {"a"}, std::nullopt},
        {"trailing %", {}, std::nullopt},
        {"%99999s", {"a"}, std::nullopt},
        // More arguments than placeholders is fine, as a translation may leave one out.
        {"%s", {"a", "b"}, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(TryFormatText(c.format, c.args), c.expected);
        EXPECT_EQ(FormatText(c.format, c.args), c.expected.value_or(c.format));
    }
    const std::string money = TryFormatText("%m", {"1234.5"}).value_or("");
    EXPECT_NE(money.find("1,234.50"), std::string::npos) << money;
}

TEST(UtilsText, SplitDelimitedText)
{
    using L = std::vector<std::string>;
    struct Case {
        const char* text;
        L items;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"*.txt;*.doc", {"*.txt", "*.doc"}},
        {"  *.txt ; *.doc", {"*.txt", "*.doc"}},
        {"a b;c", {"a", "b", "c"}},            // blanks separate too
        {"a;;b", {"a", "", "b"}},
        {"*.txt;", {"*.txt", ""}},             // a delimiter at the very end adds an empty item
        {"\"my file.txt\";x", {"my file.txt", "x"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"a b\"c", {"a b", "c"}},
        {"\"open quote", {"open quote"}},      // an unclosed quote takes the rest
    };
    for (const auto& c : cases) EXPECT_EQ(SplitDelimitedText(c.text, ';'), c.items) << c.text;
}

TEST(UtilsText, MatchesMaskList)
{
    struct Case {
        const char* name;
        const char* masks;
        bool match;
    } cases[] = {
        {"Report.DOC", "*.txt;*.doc", true},  // letter case ignored
        {"report.pdf", "*.txt;*.doc", false},
        {"my file.txt", "*.doc;my file.txt", false},  // the blank splits the mask
        {"my file.txt", "*.doc;\"my file.txt\"", true},
        {"a.txt", "", false},
        {"a.txt", ";", false},
        {"data1.bin", "data?.bin", true},
        {"data12.bin", "data?.bin", false},
        {"b.log", "[a-c].log", true},
        {"d.log", "[!a-c].log", true},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchesMaskList(c.name, c.masks), c.match) << c.name << " / " << c.masks;
    EXPECT_THROW(MatchesMaskList("a.txt", "*.doc;[abc"), platform::files::MaskError);
}
