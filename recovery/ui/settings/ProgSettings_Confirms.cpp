/*
 * Binds a column of check boxes to their settings fields and adds a link that opens a help topic.
 * Loading and storing are left entirely to the base page, so a new option needs just its control
 * and its binding.
 */
#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

#include "recovery/ui/settings/ProgSettingsPages.h"

namespace recovery::ui {

CProgSettings_Confirms::CProgSettings_Confirms()
    : CProgSettingsPage(288, "Confirmations", "ProgrammSettings.Confirms", 353)
{
}

void CProgSettings_Confirms::BuildControls(QVBoxLayout& layout)
{
    SettingsExchange& exchange = Exchange();
    // Each field is held as 0 or 1 after OK, whatever non-zero number was loaded.
    exchange.Bind(AddCheck(layout, 1116, "Confirm application shutdown"), SettingsInt::ConfirmExit);
    exchange.Bind(AddCheck(layout, 1113, "Confirm scan abort"), SettingsInt::ConfirmScanAbort);
    exchange.Bind(AddCheck(layout, 1114, "Confirm recovery abort"), SettingsInt::ConfirmRecoveryAbort);
    exchange.Bind(AddCheck(layout, 1115, "Confirm file overwrite"), SettingsInt::ConfirmOverwrite);
    exchange.Bind(AddCheck(layout, 1126, "Do not show warning message in \"Try to open\" "),
                  SettingsInt::NoTryOpenWarning);
    layout.addSpacing(12);
    const QString text = "Read more about the 'Try to open' feature in Help.";
    QLabel* link = AddText(layout, 1160, text);
    // AddText turns wrapping on; the link has to stay on a single line.
    link->setWordWrap(false);
    layout.addStretch(1);
    // A link label opens only web and mail addresses by itself; this one
    // tells the page, which opens the help page.
    tryOpenLink_.Attach(link, text, QString());
    tryOpenLink_.SetLink(true, true);
    // The page is the connection's context object, so Qt drops the connection when the page is
    // destroyed.
    connect(&tryOpenLink_, &CLabel::notify, this, [] {
        if (CApp* app = CApp::Current()) app->ShowHelpTopic(kTryOpenTopic);
    });
}

}  // namespace recovery::ui
