// The main frame's bottom panes on their own: the legend and the data viewer.

#include <gtest/gtest.h>

#include <QApplication>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include "platform/core/ProgramFolder.h"
#include "platform/shell/FakeShell.h"
#include "recovery/engine/common/App.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/ui/widgets/HexEditorCtrl.h"
#include "recovery/ui/app/App.h"
#include "recovery/ui/controls/HtmlPane.h"
#include "recovery/ui/explore/DataInfoView.h"
#include "recovery/ui/frame/HexViewerPane.h"
#include "recovery/ui/frame/LegendPane.h"
#include "tests/support/TestEnvironment.h"

namespace recovery::ui {
namespace {

namespace fs = std::filesystem;

// Checks the legend pane and the data viewer without a main frame around them. The legend test
// puts a small page in a temporary program folder, records what reaches the shell and follows
// links by emitting the browser's signal. The data viewer test closes two of the three panes and
// compares widths after each step. Layout arrives as posted messages, so drain must run before
// widths are read; its four passes also deliver events posted while earlier ones were handled.
void drain()
{
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
}

TEST(LegendPane, ShowsThePageBesideTheProgramAndSendsWebLinksToTheShell)
{
    fwtest::TempDir dir;
    fs::create_directories(dir / "media");
    fwtest::writeFile(dir / "media" / "legend.html",
                      "<html><body><p>Deleted file</p><a href=\"other.html\">more</a>"
                      "<a href=\"https://www.fernwright.example/x\">web</a></body></html>");
    fwtest::writeFile(dir / "media" / "other.html", "<html><body><p>Second page</p></body></html>");
    // Set before the pane is built, because the constructor already loads the page: the checks
    // below read it without running the event loop.
    platform::setProgramFolderOverride(dir.path());
    auto shell = std::make_shared<platform::shell::FakeShell>();
    const auto previous = platform::shell::installShell(shell);

    const QString longTitle(100, QLatin1Char('L'));
    CLegend_Pane pane(nullptr, longTitle);
    EXPECT_EQ(pane.Title().size(), CLegend_Pane::kTitleLimit);
    EXPECT_TRUE(pane.Style() & platform::ui::kPaneVertical);
    CHtmlPane* browser = pane.View()->Browser();
    EXPECT_EQ(browser->objectName(), "1133");
    EXPECT_EQ(browser->LastUrl(), QUrl::fromLocalFile(QString::fromStdString((dir / "media/legend.html").string())));
    EXPECT_TRUE(browser->toPlainText().contains("Deleted file"));
    EXPECT_EQ(browser->contextMenuPolicy(), Qt::NoContextMenu);

    // Emitting the signal stands in for a click. The web address goes to the shell as one request,
    // while the relative link opens in the pane and leaves the request count at 1.
    emit browser->anchorClicked(QUrl("https://www.fernwright.example/x"));
    ASSERT_EQ(shell->requests.size(), 1u);
    EXPECT_EQ(shell->requests[0].target, "https://www.fernwright.example/x");
    emit browser->anchorClicked(QUrl("other.html"));
    EXPECT_TRUE(browser->toPlainText().contains("Second page"));
    EXPECT_EQ(shell->requests.size(), 1u);

    // Without the page the pane stays blank.
    fs::remove(dir / "media" / "legend.html");
    CLegend_Pane missing(nullptr, "Legend");
    EXPECT_TRUE(missing.View()->Browser()->toPlainText().isEmpty());

    platform::shell::installShell(previous);
    platform::setProgramFolderOverride({});
}

class DataViewer : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the registry scope surrounds
    // the application's whole life and the computer goes before the application it refers to.
    fwtest::ScopedRegistry registry_;
    CApp app_;
    CLocalComputer computer_{app_};
};

TEST_F(DataViewer, SplitsAQuarterAHalfAndAQuarterAndClosesThePanes)
{
    CHexViewer_Pane pane(computer_, nullptr, "Data viewer");
    pane.resize(1600, 300);  // wide enough for the information view's least width
    pane.show();
    drain();  // the posted layout message
    // Measured once and used for the checks below. For a splitter 1600 wide the panes should be
    // about 400, 800 and 400; the tolerances leave room for the handles and rounding.
    const int width = pane.OuterSplitter()->width();
    const int handle = pane.OuterSplitter()->handleWidth();
    EXPECT_EQ(pane.InfoPane()->Title(), "Information");
    EXPECT_EQ(pane.HexPane()->Title(), "Information");
    EXPECT_EQ(pane.RunListPane()->Title(), "Data run list");
    EXPECT_EQ(pane.InfoPane()->CloseButton(), nullptr);
    EXPECT_EQ(pane.HexPane()->CloseButton(), nullptr);
    ASSERT_NE(pane.RunListPane()->CloseButton(), nullptr);
    EXPECT_NEAR(pane.InfoPane()->width(), width / 4, handle + 1);
    EXPECT_NEAR(pane.HexPane()->width(), width / 2, 2 * handle + 1);
    EXPECT_NEAR(pane.RunListPane()->width(), width / 4, 2 * handle + 1);
    // No object reaches it: everything stays empty.
    EXPECT_FALSE(pane.HexView()->Data().IsOpen());
    EXPECT_EQ(pane.RunList()->topLevelItemCount(), 0);

    // The hex pane takes over the closed quarter: 1600 - 400 = 1200.
    QTest::mouseClick(pane.RunListPane()->CloseButton(), Qt::LeftButton);
    drain();
    EXPECT_TRUE(pane.RunListPane()->isHidden());
    EXPECT_NEAR(pane.HexPane()->width(), width - width / 4, 2 * handle + 1);

    // The information pane has no close button, so the handler is called directly. The hex pane is
    // then the last one left and takes the full width.
    pane.OnPaneClose(pane.InfoPane());
    drain();
    EXPECT_TRUE(pane.InfoPane()->isHidden());
    EXPECT_NEAR(pane.HexPane()->width(), width, handle + 1);
}

}  // namespace
}  // namespace recovery::ui
