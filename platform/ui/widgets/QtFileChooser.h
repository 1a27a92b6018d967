#pragma once

#include <QStringList>

#include "platform/ui/FileChooser.h"

class QFileDialog;

namespace platform::ui {

// The request's options set on a dialog: mode, title, filters, start folder,
// default name and suffix, overwrite question, new-folder button.
void configureFileDialog(QFileDialog& dialog, const ChooserRequest& request);
// "Zip Files (*.zip *.ZIP)": the filter's name without a pattern list of its own, then its patterns.
QStringList qtNameFilters(const std::vector<FileFilter>& filters);

// Choosers as QFileDialog (Qt's own dialog, the same on every desktop), owned
// by the given window or the active one. A call from a worker thread is
// carried out on the main thread.
class QtFileChooser : public FileChooser {
public:
    std::vector<std::string> choose(const ChooserRequest& request) override;
    // The filter is the one selected when the dialog was accepted.
    ChooserAnswer chooseWithFilter(const ChooserRequest& request) override;
    // QFontDialog over the installed fonts only.
    std::optional<FontChoice> chooseFont(const FontChoice& start, WindowHandle owner) override;
    // QColorDialog.
    std::optional<std::uint32_t> chooseColor(std::uint32_t startRgb, WindowHandle owner) override;
    // QInputDialog with one line.
    std::optional<std::string> askText(const TextRequest& request) override;

protected:
    // Shows the configured dialog modally; QDialog::Accepted or Rejected.
    virtual int exec(QFileDialog& dialog);

private:
    ChooserAnswer chooseOnMainThread(const ChooserRequest& request);
};

}  // namespace platform::ui
