#pragma once

// The My Computer item's pane: the program's start page ("media/index.html"
// beside the program) in the HTML pane. Web links open through the desktop,
// "help:" links in the program's help.

#include <QWidget>

#include <filesystem>

namespace recovery::ui {

class CHtmlPane;

class CMyComputerView final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kPagePath = "media/index.html";

    // The page of `programFolder` (empty: the program's own folder).
    explicit CMyComputerView(QWidget* parent = nullptr, const std::filesystem::path& programFolder = {});

    static QUrl PageUrl(const std::filesystem::path& programFolder);
    // The last page the pane navigated to.
    QUrl LastUrl() const;
    CHtmlPane* Browser() const { return browser_; }

private:
    CHtmlPane* browser_;
};

}  // namespace recovery::ui
