#pragma once

// The wizard's side bar: the program's page "media/WizardBar.html" from the
// program folder, shown in an HTML pane. The page names the wizard's steps,
// each inside an anchor "stepN"; the bar marks the current one.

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
    // Marks step N of the page (0: none) and no other.
    void MarkStep(int step);
    int MarkedStep() const { return markedStep_; }
    // The text of the step the page marks (empty when it has none).
    QString MarkedText() const;
    static QUrl PageUrl(const std::filesystem::path& programFolder);

private:
    CHtmlPane* browser_;
    int markedStep_ = 0;
};

}  // namespace recovery::ui
