/*
 * Fills a widget with one HTML pane, shows a local page in it and turns the page's "help:" links
 * into help commands of the running application.
 */
#include "recovery/ui/explore/MyComputerView.h"

#include <QVBoxLayout>

#include "platform/core/ProgramFolder.h"
#include "recovery/ui/app/App.h"
#include "recovery/ui/controls/HtmlPane.h"

namespace recovery::ui {
namespace {

constexpr int kHelpContents = 57670;
constexpr int kHelpQuickStart = 32817;

// "help:contents" and "help:quickstart" open the program's help.
bool openHelpLink(const QUrl& url)
{
    // False leaves links of other schemes to the pane. A help link counts as handled even when
    // there is no application object to pass it to.
    if (url.scheme() != QLatin1String("help")) return false;
    if (CApp* app = CApp::Current())
        app->OnHelpCommand(url.path() == QLatin1String("quickstart") ? kHelpQuickStart : kHelpContents);
    return true;
}

}  // namespace

CMyComputerView::CMyComputerView(QWidget* parent, const std::filesystem::path& programFolder)
    : QWidget(parent), browser_(new CHtmlPane(this))
{
    setObjectName("101");
    browser_->setObjectName("1131");
    browser_->setFrameShape(QFrame::StyledPanel);
    browser_->setFrameShadow(QFrame::Sunken);
    // The handler is set before the first navigation, so it is in place for the links of the start
    // page too.
    browser_->SetLinkHandler(openHelpLink);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    browser_->Navigate(PageUrl(programFolder.empty() ? platform::programFolder() : programFolder));
}

QUrl CMyComputerView::PageUrl(const std::filesystem::path& programFolder)
{
    return QUrl::fromLocalFile(QString::fromStdString((programFolder / kPagePath).string()));
}

QUrl CMyComputerView::LastUrl() const
{
    return browser_->LastUrl();
}

}  // namespace recovery::ui
