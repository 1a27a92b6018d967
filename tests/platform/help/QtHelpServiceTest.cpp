// The help window offscreen: one window reused for every request, links that
// stay inside the help folder, web addresses to the shell, and a window that
// a running modal dialog does not block.

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>

#include "platform/help/widgets/QtHelpService.h"
#include "platform/shell/FakeShell.h"
#include "platform/ui/widgets/QtWindowHandle.h"
#include "tests/platform/help/HelpPagesFixture.h"
#include "tests/support/EventLoopWait.h"

namespace {

using platform::help::HelpCommand;
using platform::help::HelpWindow;

class QtHelpServiceTest : public testing::Test {
protected:
    QtHelpServiceTest() { previousShell = platform::shell::installShell(shell); }
    ~QtHelpServiceTest() override { platform::shell::installShell(previousShell); }

    platform::ui::WindowHandle request(const std::string& topic, HelpCommand command = HelpCommand::DisplayTopic)
    {
        std::string text = pages.helpFile.string();
        if (!topic.empty()) text += "::" + topic;
        return viewer.request(nullptr, text, command, 0);
    }
    std::string shownTitle() const { return viewer.Window()->Browser()->documentTitle().toStdString(); }
    std::filesystem::path page(const std::string& name) const
    {
        return std::filesystem::canonical(pages.folder / name);
    }
    // A click on a link of the shown page, by its text.
    void clickLink(const QString& text)
    {
        QTextBrowser* browser = viewer.Window()->Browser();
        const QString html = browser->toHtml();
        browser->setFocus();
        // Follow the link the way the browser reports a click on it.
        const QTextDocument* document = browser->document();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.charFormat().isAnchor() && fragment.text() == text) {
                    emit browser->anchorClicked(QUrl(fragment.charFormat().anchorHref()));
                    return;
                }
            }
        ADD_FAILURE() << "no link " << text.toStdString() << " in " << html.toStdString();
    }

    helptest::HelpPages pages;
    std::shared_ptr<platform::shell::FakeShell> shell = std::make_shared<platform::shell::FakeShell>();
    std::shared_ptr<platform::shell::Shell> previousShell;
    platform::help::QtHelpService viewer;
};

TEST_F(QtHelpServiceTest, OneWindowShowsEveryRequestAndCloseAllClosesIt)
{
    const auto first = request("/files/a.html");
    ASSERT_NE(first, nullptr);
    HelpWindow* window = viewer.Window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->CurrentPage(), page("files/a.html"));
    EXPECT_EQ(window->windowTitle(), "Topic A");

    EXPECT_EQ(request({}, HelpCommand::DisplayIndex), first);
    EXPECT_EQ(shownTitle(), "Index");
    EXPECT_EQ(request({}, HelpCommand::DisplayToc), first);
    EXPECT_EQ(shownTitle(), "Start");
    // A page that cannot be shown leaves the window as it was.
    EXPECT_EQ(request("/files/../../outside.html"), nullptr);
    EXPECT_EQ(shownTitle(), "Start");

    // Back, Forward, Contents and Index.
    window->BackAction()->trigger();
    EXPECT_EQ(shownTitle(), "Index");
    EXPECT_TRUE(window->ForwardAction()->isEnabled());
    window->ForwardAction()->trigger();
    EXPECT_EQ(shownTitle(), "Start");
    window->IndexAction()->trigger();
    EXPECT_EQ(shownTitle(), "Index");
    window->ContentsAction()->trigger();
    EXPECT_EQ(shownTitle(), "Start");

    EXPECT_EQ(request({}, HelpCommand::CloseAll), nullptr);
    EXPECT_EQ(viewer.Window(), nullptr);
    EXPECT_NE(request("/files/b.html"), nullptr);
    EXPECT_EQ(shownTitle(), "Topic B");
}

TEST_F(QtHelpServiceTest, LinksStayInTheFolderAndAddressesGoToTheShell)
{
    ASSERT_NE(request("/files/a.html"), nullptr);
    clickLink("B");
    EXPECT_EQ(viewer.Window()->CurrentPage(), page("files/b.html"));
    EXPECT_EQ(viewer.Window()->Browser()->source().fragment(), "end");
    viewer.Window()->BackAction()->trigger();
    EXPECT_EQ(shownTitle(), "Topic A");

    clickLink("out");
    EXPECT_EQ(shownTitle(), "Topic A");
    EXPECT_TRUE(shell->requests.empty());

    clickLink("web");
    ASSERT_EQ(shell->requests.size(), 1u);
    EXPECT_EQ(shell->requests[0].target, "https://www.example.org/x?y=1");
    EXPECT_FALSE(shell->requests[0].program);
    EXPECT_EQ(shownTitle(), "Topic A");
}

TEST_F(QtHelpServiceTest, AModalDialogDoesNotBlockTheWindow)
{
    QDialog dialog;
    dialog.resize(200, 100);
    bool clicked = false;
    QTimer::singleShot(0, &dialog, [&] {
        ASSERT_NE(request("/files/a.html"), nullptr);
        HelpWindow* window = viewer.Window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // A click through the window system (which drops clicks on blocked
        // windows) on the tool bar's Contents button.
        auto* bar = window->findChild<QToolBar*>("HelpToolBar");
        QWidget* button = bar->widgetForAction(window->ContentsAction());
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, button->mapTo(window, button->rect().center()));
        clicked = fwtest::waitFor([&] { return shownTitle() == "Start"; }, 2000);
        dialog.accept();
    });
    dialog.exec();
    EXPECT_TRUE(clicked);
    // The dialog is gone; the window stays, on its own.
    ASSERT_NE(viewer.Window(), nullptr);
    EXPECT_TRUE(viewer.Window()->isVisible());
    EXPECT_EQ(viewer.Window()->parentWidget(), nullptr);
}

TEST_F(QtHelpServiceTest, TheWindowOpensBesideItsCallerThenStaysWhereTheUserPutsIt)
{
    // The first request comes from a modal dialog (as the first start's
    // wizard asks): the window goes beside the dialog, not to the corner.
    QDialog dialog;
    dialog.setFixedSize(30, 30);
    dialog.move(0, 20);
    QPoint placed;
    QRect caller;
    QTimer::singleShot(0, &dialog, [&] {
        ASSERT_NE(request("/files/a.html"), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer.Window()));
        placed = viewer.Window()->frameGeometry().topLeft();
        caller = dialog.frameGeometry();
        dialog.accept();
    });
    dialog.exec();
    EXPECT_EQ(placed, QPoint(caller.right() + 1, caller.top()));
    HelpWindow* window = viewer.Window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->frameGeometry().topLeft(), placed);
    EXPECT_TRUE(window->screen()->availableGeometry().contains(window->frameGeometry()));

    // Moved by the user, it stays there for the next page.
    window->move(3, 4);
    ASSERT_NE(request("/files/b.html"), nullptr);
    EXPECT_EQ(window->pos(), QPoint(3, 4));

    // A new window goes beside the window named in the request.
    request({}, HelpCommand::CloseAll);
    QWidget owner;
    owner.setGeometry(5, 10, 20, 20);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    ASSERT_NE(viewer.request(platform::ui::windowHandle(&owner), pages.helpFile.string(), HelpCommand::DisplayToc, 0),
              nullptr);
    EXPECT_EQ(viewer.Window()->frameGeometry().topLeft(),
              QPoint(owner.frameGeometry().right() + 1, owner.frameGeometry().top()));
}

}  // namespace
