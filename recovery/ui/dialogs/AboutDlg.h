#pragma once

// The About box: product name, version and legal texts, and links to the
// maker's product and support pages. The links and Help do not open
// anything themselves: they post their command to the window that opened
// the box, which hands it to the application's help commands.

#include <QDialog>

#include <string_view>

#include "recovery/ui/app/ProgramVersion.h"
#include "recovery/ui/controls/Label.h"

namespace recovery::ui {

class CApp;

class CAboutDlg final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kOk = 1;
    static constexpr int kCancel = 2;
    static constexpr int kHelp = 9;
    static constexpr int kWebLink = 1057;
    static constexpr int kSupportLink = 1058;
    static constexpr int kVersion = 1092;
    static constexpr int kProductName = 1129;
    static constexpr int kLegalText = 1273;
    // What the links and Help post to the parent.
    static constexpr int kProductPageCommand = 32789;
    static constexpr int kSupportPageCommand = 32795;
    static constexpr int kHelpContentsCommand = 57670;
    static constexpr const char* kVersionTemplate = "Version %s.%s Build %s";
    static constexpr const char* kSection = "AboutDialog";

    // The version ("a, b, c, d") and copyright texts default to the build's.
    explicit CAboutDlg(QWidget* parent = nullptr, std::string_view fileVersion = ProgramFileVersion(),
                       std::string_view copyright = ProgramLegalCopyright());

    // Centred on the parent; the identifier of the button that ended it, or 0
    // after a link.
    int DoModal();

    CLabel& WebLink() { return webLink_; }
    CLabel& SupportLink() { return supportLink_; }

    void OnHelp();
    // A label's notification: a click on a link posts its page's command to
    // the parent and ends the dialog with 0.
    void OnLinkNotify(const QString& controlId, int code);

    void accept() override { done(kOk); }
    void reject() override { done(kCancel); }

private:
    void initDialog(std::string_view fileVersion, std::string_view copyright);
    void postToParent(int command) const;

    CLabel webLink_;
    CLabel supportLink_;
};

// The application's About seam: the box, modal over `parent`.
void ShowAboutDialog(CApp& app, QWidget* parent);

}  // namespace recovery::ui
