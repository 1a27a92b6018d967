#pragma once

// The legend below the drive explorer: the program's own page
// "media/legend.html" (what the tree's and list's pictures mean) in an HTML
// pane. Local links stay in the pane, web links open through the desktop;
// a missing page leaves the pane blank.

#include <QWidget>

#include <filesystem>

#include "platform/ui/widgets/PaneContainer.h"

namespace recovery::ui {

class CHtmlPane;

class CLegendView final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kPagePath = "media/legend.html";

    // The page of `programFolder` (empty: the program's own folder).
    explicit CLegendView(QWidget* parent = nullptr, const std::filesystem::path& programFolder = {});

    static QUrl PageUrl(const std::filesystem::path& programFolder);
    CHtmlPane* Browser() const { return browser_; }

private:
    CHtmlPane* browser_;
};

class CLegend_Pane final : public platform::ui::CPaneContainer {
    Q_OBJECT
public:
    static constexpr int kTitleLimit = 80;

    CLegend_Pane(QWidget* parent, const QString& title, const std::filesystem::path& programFolder = {});
    CLegendView* View() const { return view_; }

private:
    CLegendView* view_;
};

}  // namespace recovery::ui
