// Which page a help request shows: topics inside the help folder only.

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "platform/help/HelpService.h"
#include "tests/platform/help/HelpPagesFixture.h"
#include "tests/support/PermissionsBound.h"

namespace {

using platform::help::HelpCommand;
using platform::help::pageForCommand;

// Only the first "::" separates, so a later one stays in the topic: "/files/a.html::x" comes back
// whole. Without a separator the topic is unset.
TEST(HelpFileText, SplitsAtTheFirstDoubleColon)
{
    const auto plain = platform::help::splitHelpFileText("/opt/v/help/index.html");
    EXPECT_EQ(plain.file, "/opt/v/help/index.html");
    EXPECT_FALSE(plain.topic);
    const auto topic = platform::help::splitHelpFileText("/opt/v/help/index.html::/files/a.html::x");
    EXPECT_EQ(topic.file, "/opt/v/help/index.html");
    EXPECT_EQ(topic.topic, "/files/a.html::x");
}

TEST(HelpPageForCommand, ShowsOnlyReadablePagesInsideTheFolder)
{
    helptest::HelpPages pages;
    // Shown pages are compared as resolved paths, so the expected ones start from the canonical
    // folder.
    const std::filesystem::path folder = std::filesystem::canonical(pages.folder);
    // The link's own path lies inside the folder and only its target is outside, so comparing
    // names alone would let it through.
    std::filesystem::create_symlink(pages.dir / "outside.html", pages.folder / "files/link-out.html");
    // A folder with a page's name: it exists but is no file to show.
    std::filesystem::create_directories(pages.folder / "files/folder.html");
    const std::string file = pages.helpFile.string();
    struct Case {
        std::string text;
        HelpCommand command;
        std::filesystem::path page;  // empty: nothing shown
        std::string fragment;
    };
    // A topic works with or without its leading slash, and the part after "#" goes to the
    // fragment. "/files/../index.html" is refused although it leads back into the folder, so ".."
    // itself is enough to refuse. A bare "::" shows nothing, unlike no topic at all, which gives
    // the start page. When the help file is missing, an existing topic beside it is not shown
    // either.
    const Case cases[] = {
        {file + "::/files/a.html", HelpCommand::DisplayTopic, folder / "files/a.html", ""},
        {file + "::files/b.html#end", HelpCommand::DisplayTopic, folder / "files/b.html", "end"},
        {file, HelpCommand::DisplayTopic, folder / "index.html", ""},
        {file, HelpCommand::DisplayToc, folder / "index.html", ""},
        {file, HelpCommand::DisplayIndex, folder / "keywords.html", ""},
        {file, HelpCommand::DisplaySearch, folder / "keywords.html", ""},
        {file + "::/files/missing.html", HelpCommand::DisplayTopic, {}, ""},
        {file + "::/files/../../outside.html", HelpCommand::DisplayTopic, {}, ""},
        {file + "::/files/../index.html", HelpCommand::DisplayTopic, {}, ""},
        {file + "::/files/link-out.html", HelpCommand::DisplayTopic, {}, ""},
        {file + "::/files/folder.html", HelpCommand::DisplayTopic, {}, ""},
        {file + "::", HelpCommand::DisplayTopic, {}, ""},
        {file, HelpCommand::HelpContext, {}, ""},
        {file, HelpCommand::CloseAll, {}, ""},
        {(pages.folder / "missing.html").string(), HelpCommand::DisplayToc, {}, ""},
        {(pages.folder / "missing.html::/files/a.html").string(), HelpCommand::DisplayTopic, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " command " + std::to_string(static_cast<int>(c.command)));
        const auto shown = pageForCommand(c.text, c.command);
        // Refused cases end here, because the checks below read through the result.
        if (c.page.empty()) {
            EXPECT_FALSE(shown);
            continue;
        }
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->file, c.page);
        EXPECT_EQ(shown->fragment, c.fragment);
    }
}

TEST(HelpPageForCommand, AnUnreadablePageIsNotShown)
{
    helptest::HelpPages pages;
    // Removing a file needs rights on its folder, not on the file, so the page can still be
    // cleaned up.
    std::filesystem::permissions(pages.folder / "files/a.html", std::filesystem::perms::none);
    // Root can read a file whatever its mode bits, so the request is handed over as a callable for
    // boundByPermissions to run instead of being made directly.
    EXPECT_FALSE(fwtest::boundByPermissions(
        [&] { return pageForCommand(pages.helpFile.string() + "::/files/a.html", HelpCommand::DisplayTopic); }));
}

TEST(HelpServiceSlot, WithoutAServiceNothingIsShown)
{
    helptest::HelpPages pages;
    // The slot is shared by the whole process, so the earlier service is kept and put back at the
    // end. With null installed, currentHelpService() must still return something that can be
    // called, whose request gives a null window.
    const auto previous = platform::help::installHelpService(nullptr);
    // EXPECT rather than ASSERT: a failure here must not skip putting the earlier service back.
    EXPECT_EQ(
        platform::help::currentHelpService()->request(nullptr, pages.helpFile.string(), HelpCommand::DisplayToc, 0),
        nullptr);
    platform::help::installHelpService(previous);
}

}  // namespace
