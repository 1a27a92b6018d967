// The text of the unit files: what systemd reads back must be exactly what
// we meant, whatever a task name or a path holds.

#include <gtest/gtest.h>

#include "platform/scheduler/UnitFile.h"

using namespace platform::scheduler;

// Each row pairs a program and its arguments with the whole value expected from execStartValue;
// nullopt means that no value may be produced at all. One bad word spoils the whole line:
// "/bin/vk" is accepted in other rows, yet a line break or a tab in its argument gives nullopt.
TEST(UnitFile, ExecStartQuotesEachWordAndRefusesWhatSystemdRefuses)
{
    struct Case {
        std::string program;
        std::vector<std::string> arguments;
        std::optional<std::string> value;
    } cases[] = {
        {"/usr/bin/vk", {"/RunTaskById=AB12", "/ExitWhenIdle"}, R"("/usr/bin/vk" "/RunTaskById=AB12" "/ExitWhenIdle")"},
        // In the executable name only specifiers are expanded; "$" stays.
        {"/opt/my vk/100% $HOME/vk", {}, R"("/opt/my vk/100%% $HOME/vk")"},
        // Arguments get C escapes, specifiers and variables undone.
        {"/bin/vk", {R"(a "b" \c %d $e ;)"}, R"("/bin/vk" "a \"b\" \\c %%d $$e ;")"},
        {"/bin/vk", {""}, R"("/bin/vk" "")"},
        // systemd takes no executable name with quotes or backslashes.
        {"/opt/a\"b/vk", {}, std::nullopt},
        {"/opt/it's/vk", {}, std::nullopt},
        {"/opt/a\\b/vk", {}, std::nullopt},
        {"/opt/a\nb/vk", {}, std::nullopt},
        {"relative/vk", {}, std::nullopt},
        {"", {}, std::nullopt},
        {"/bin/vk", {"line\nbreak"}, std::nullopt},
        {"/bin/vk", {"tab\there"}, std::nullopt},
    };
    // The program is printed on failure to tell the rows apart; the "/bin/vk" rows share it, so
    // look at the two values for those.
    for (const Case& c : cases) EXPECT_EQ(execStartValue(c.program, c.arguments), c.value) << c.program;
}

TEST(UnitFile, WorkingDirectoryAndFreeTextStayOneLineWithoutSpecifiers)
{
    // A missing final slash is added, while a path that already ends in one, as in the next check,
    // does not get a second.
    EXPECT_EQ(workingDirectoryValue("/opt/vk"), "/opt/vk/");
    EXPECT_EQ(workingDirectoryValue("/opt/50% off /"), "/opt/50%% off /");
    // A path cannot have its control characters replaced, since it would then name another folder,
    // so it is refused. A relative path is refused too.
    EXPECT_EQ(workingDirectoryValue("/opt/a\rb/"), std::nullopt);
    EXPECT_EQ(workingDirectoryValue("opt/"), std::nullopt);

    // Free text is mended rather than refused: each control character becomes one space. The line
    // break gives one, "\r\t" gives two and the final 0x7f gives the one at the end, while "%" is
    // doubled.
    EXPECT_EQ(lineValue("a\nb\r\tc%d\x7f"), "a b  c%%d ");
    // The input already holds a doubled "%%", so the round trip shows that both characters are
    // escaped one by one and come back as two, not one.
    EXPECT_EQ(unescapeSpecifiers(lineValue("100%% sure %n")), "100%% sure %n");
}

TEST(UnitFile, ParsesSectionsCommentsAndContinuedLines)
{
    const std::string text =
        "# comment\n"
        "[Unit]\r\n"
        "Description = Nightly  \n"
        "; other comment\n"
        "\n"
        "[Timer]\n"
        "OnCalendar=Mon \\\n"
        "# skipped inside\n"
        "  *-*-* 09:00:00\n"
        "NoEquals\n"
        "Persistent=true";
    // The text ends without a line break and one header ends in "\r\n", so both forms have to be
    // understood.
    const std::vector<UnitLine> lines = parseUnitFile(text);
    // Only lines with a key and a value count: comments, the blank line and "NoEquals" leave no
    // entry.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].section, "Unit");
    EXPECT_EQ(lines[0].key, "Description");
    EXPECT_EQ(lines[0].value, "Nightly");
    EXPECT_EQ(lines[1].section, "Timer");
    // The four spaces add up: one before the backslash, one that replaces the backslash and its
    // line break, and two that lead the next line. The comment in between neither ends the
    // continuation nor adds to the value.
    EXPECT_EQ(lines[1].value, "Mon    *-*-* 09:00:00");
    EXPECT_EQ(lines[2].key, "Persistent");
    EXPECT_EQ(lines[2].value, "true");
}

TEST(UnitFile, TimerTriggersFollowSystemdsReading)
{
    const std::vector<UnitLine> lines = parseUnitFile(
        "[Unit]\nOnCalendar=daily\n"                  // not the timer section
        "[Timer]\nOnCalendar=hourly\nOnBootSec=5min\n"
        "OnActiveSec=\n"                             // drops every trigger before it
        "AccuracySec=1s\n"
        "OnCalendar=Mon *-*-* 09:00:00\nOnStartupSec=10min\nOnUnitInactiveSec=1h\n"
        "[Install]\nWantedBy=timers.target\n");
    std::vector<std::string> others;
    const std::vector<TimerTrigger> triggers = timerTriggers(lines, &others);
    const std::vector<TimerTrigger> expected = {
        {"OnCalendar", "Mon *-*-* 09:00:00"}, {"OnStartupSec", "10min"}, {"OnUnitInactiveSec", "1h"}};
    // The empty OnActiveSec clears "hourly" and "5min" although they stand under other keys. The
    // daily line stays out because only [Timer] is read.
    EXPECT_EQ(triggers, expected);
    // The second result takes the [Timer] settings that are no triggers, so WantedBy from
    // [Install] is not among them.
    EXPECT_EQ(others, std::vector<std::string>{"AccuracySec=1s"});

    std::vector<std::string> descriptions;
    for (const TimerTrigger& t : triggers) descriptions.push_back(describeTrigger(t));
    descriptions.push_back(describeTrigger({"OnBootSec", "2min"}));
    // OnUnitInactiveSec has no wording of its own and falls back to key=value.
    EXPECT_EQ(descriptions, (std::vector<std::string>{"At Mon *-*-* 09:00:00", "10min after log-on",
                                                      "OnUnitInactiveSec=1h", "2min after system start"}));
}

TEST(UnitFile, WrittenTimerReadsBackTheSameTriggers)
{
    const std::vector<TimerTrigger> triggers = {{"OnCalendar", "*-*-* 06:00:00"}, {"OnStartupSec", "0min"}};
    // The name holds a line break and a percent sign on purpose: written raw, the break would
    // split the description into two lines.
    const std::string text = timerUnitText("Vellumkeep (a\nb%, ID 1)", {"Persistent=true"}, triggers);
    const std::vector<UnitLine> lines = parseUnitFile(text);
    std::vector<std::string> others;
    EXPECT_EQ(timerTriggers(lines, &others), triggers);
    EXPECT_EQ(others, std::vector<std::string>{"Persistent=true"});
    // parseUnitFile does not undo the specifier escape, so "%%" is still doubled here. The check
    // also needs the description to be the first entry of the written text.
    EXPECT_EQ(lines.front().value, "Vellumkeep (a b%%, ID 1)");
}
