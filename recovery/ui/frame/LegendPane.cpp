/*
 * Shows a local HTML page in a browser widget that fills its view, and wraps that view in a titled
 * pane. The page's address is worked out once, in the view's constructor, and navigation starts
 * there, so the pane has nothing to load later.
 */
#include "recovery/ui/frame/LegendPane.h"

#include <QVBoxLayout>

#include "platform/core/ProgramFolder.h"
#include "recovery/ui/controls/HtmlPane.h"

namespace recovery::ui {

CLegendView::CLegendView(QWidget* parent, const std::filesystem::path& programFolder)
    : QWidget(parent), browser_(new CHtmlPane(this))
{
    setObjectName(QStringLiteral("103"));
    browser_->setObjectName(QStringLiteral("1133"));
    browser_->setFrameShape(QFrame::StyledPanel);
    browser_->setFrameShadow(QFrame::Sunken);
    // The view offers no context menu of its own.
    setContextMenuPolicy(Qt::PreventContextMenu);
    // This policy hands the request up to the parent view, whose own policy swallows it; both
    // settings are needed to keep the menu away.
    browser_->setContextMenuPolicy(Qt::NoContextMenu);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    browser_->Navigate(PageUrl(programFolder.empty() ? platform::programFolder() : programFolder));
}

QUrl CLegendView::PageUrl(const std::filesystem::path& programFolder)
{
    return QUrl::fromLocalFile(QString::fromStdString((programFolder / kPagePath).string()));
}

// A title longer than kTitleLimit characters is cut before the pane base receives it.
CLegend_Pane::CLegend_Pane(QWidget* parent, const QString& title, const std::filesystem::path& programFolder)
    : CPaneContainer(title.left(kTitleLimit), platform::ui::kPaneVertical, parent),
      view_(new CLegendView(this, programFolder))
{
    setObjectName(QStringLiteral("LegendPane"));
    SetClient(view_);
    view_->show();
}

}  // namespace recovery::ui
