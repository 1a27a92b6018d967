#pragma once

// The wizard's side bar: the program's page "media/WizardBar.html" from the
// program folder, shown in an HTML pane.

#include <QUrl>
#include <QWidget>

#include <filesystem>

namespace recovery::ui {

class CHtmlPane;

class CWizardMode_LeftBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kPagePath = "media/WizardBar.html";

    // Shows the page of `programFolder` (the program's own folder by default).
    explicit CWizardMode_LeftBar(QWidget* parent, const std::filesystem::path& programFolder = {});

    CHtmlPane& Browser() const { return *browser_; }
    // The URL of the last page the bar navigated to.
    QUrl LastUrl() const;
    static QUrl PageUrl(const std::filesystem::path& programFolder);

private:
    CHtmlPane* browser_;
};

}  // namespace recovery::ui
