/*
 * Builds the data viewer as two nested splitters: the information pane on the left of the outer
 * one, and the inner one, with the hex view and the run list, on its right. The constructor makes
 * the panes through addPane, which also routes their close commands to OnPaneClose, and then posts
 * a layout message that event() answers with LayoutPanes. RegisterFramePanes puts this viewer and
 * the legend behind the factories the main frame reads.
 */
#include "recovery/ui/frame/HexViewerPane.h"

#include "recovery/engine/common/StringTable.h"
#include "recovery/ui/widgets/HexEditorCtrl.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/explore/DataInfoView.h"
#include "recovery/ui/frame/FrameSeams.h"
#include "recovery/ui/frame/LegendPane.h"

namespace recovery::ui {
namespace {

constexpr int kInformationTitleId = 129;
namespace pui = platform::ui;

}  // namespace

// The outer splitter has to exist before the inner one, which takes it as parent; the member order
// in the class guarantees that.
CHexViewer_Pane::CHexViewer_Pane(CLocalComputer& computer, QWidget* parent, const QString& title)
    : CPaneContainer(title, pui::kPaneVertical, parent),
      outer_(new QSplitter(Qt::Horizontal, this)),
      inner_(new QSplitter(Qt::Horizontal, outer_))
{
    setObjectName(QStringLiteral("DataViewerPane"));
    outer_->setObjectName(QStringLiteral("DataViewerOuterSplitter"));
    inner_->setObjectName(QStringLiteral("DataViewerInnerSplitter"));
    const QString information = QString::fromStdString(GetTranslatedString(kInformationTitleId));
    // The information and hex panes get no close button. The run list pane is given its own style
    // without that flag.
    const unsigned fixed = pui::kPaneNoCloseButton | pui::kPaneVertical | pui::kPaneFlatBorder;

    info_ = new CDataInfo_View(computer);
    infoPane_ = addPane(outer_, information, fixed, info_, "InformationPane");
    // Added after the information pane, so it takes the right-hand side that LayoutPanes sizes
    // second.
    outer_->addWidget(inner_);
    hex_ = new CHexEditorCtrl2;
    hexPane_ = addPane(inner_, information, fixed, hex_, "HexPane");
    runList_ = new CData_SectorsList_View;
    runList_->setHeaderHidden(true);  // no column of its own yet
    runListPane_ = addPane(inner_, QString::fromLatin1(kRunListTitle), pui::kPaneVertical | pui::kPaneFlatBorder,
                           runList_, "RunListPane");
    for (QFrame* client : {static_cast<QFrame*>(hex_), static_cast<QFrame*>(runList_)}) {
        client->setFrameShape(QFrame::StyledPanel);
        client->setFrameShadow(QFrame::Sunken);
    }
    SetClient(outer_);
    // Posted instead of called, because the splitters have no final width while the constructor
    // runs.
    PostAppMessage(this, AppMessage{kMsgLayoutPanes});
}

// The pane gets the splitter as parent and becomes its last widget, so the order of the calls is
// the order from left to right.
pui::CPaneContainer* CHexViewer_Pane::addPane(QSplitter* splitter, const QString& title, unsigned style,
                                              QWidget* client, const char* name)
{
    auto* pane = new pui::CPaneContainer(title, style, splitter);
    pane->setObjectName(QString::fromLatin1(name));
    pane->SetClient(client);
    splitter->addWidget(pane);
    connect(pane, &pui::CPaneContainer::commandSent, this,
            [this](int, pui::CPaneContainer* sender) { OnPaneClose(sender); });
    return pane;
}

bool CHexViewer_Pane::event(QEvent* event)
{
    if (const AppMessage* message = AppMessageEvent::messageOf(event); message && message->id == kMsgLayoutPanes) {
        LayoutPanes();
        return true;
    }
    return CPaneContainer::event(event);
}

// At a width of 1000 the outer splitter is set to 250 and 750; the inner one then gets 500 for the
// hex view and 250 for the run list. If the inner splitter has no width yet, the outer share of
// 750 stands in for it, and the lower bound of 0 keeps a narrow window from giving a negative
// size.
void CHexViewer_Pane::LayoutPanes()
{
    const int width = outer_->width();
    outer_->setSizes({width / 4, width - width / 4});
    const int innerWidth = inner_->width() > 0 ? inner_->width() : width - width / 4;
    inner_->setSizes({width - width / 2, std::max(0, innerWidth - (width - width / 2))});
}

void CHexViewer_Pane::OnPaneClose(pui::CPaneContainer* pane)
{
    // A closed pane comes back only with a new viewer.
    if (pane == infoPane_) infoPane_->hide();
    else if (pane == runListPane_) runListPane_->hide();
    else if (pane == hexPane_) hexPane_->hide();
}

// Call it before a main frame is built: the frame reads the entries once, in its constructor, and
// makes a placeholder for an empty one.
void RegisterFramePanes()
{
    FramePaneFactories& panes = RegisteredFramePanes();
    panes.legend = [](CLocalComputer&, QWidget* parent, const QString& title) -> pui::CPaneContainer* {
        return new CLegend_Pane(parent, title);
    };
    panes.dataViewer = [](CLocalComputer& computer, QWidget* parent, const QString& title) -> pui::CPaneContainer* {
        return new CHexViewer_Pane(computer, parent, title);
    };
}

}  // namespace recovery::ui
