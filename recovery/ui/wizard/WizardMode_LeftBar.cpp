#include "recovery/ui/wizard/WizardMode_LeftBar.h"

#include <QVBoxLayout>

#include "platform/core/ProgramFolder.h"
#include "recovery/ui/controls/HtmlPane.h"

namespace recovery::ui {

CWizardMode_LeftBar::CWizardMode_LeftBar(QWidget* parent, const std::filesystem::path& programFolder)
    : QWidget(parent), browser_(new CHtmlPane(this))
{
    setObjectName("340");
    browser_->setObjectName("1133");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    browser_->Navigate(PageUrl(programFolder.empty() ? platform::programFolder() : programFolder));
}

QUrl CWizardMode_LeftBar::PageUrl(const std::filesystem::path& programFolder)
{
    return QUrl::fromLocalFile(QString::fromStdString((programFolder / kPagePath).string()));
}

QUrl CWizardMode_LeftBar::LastUrl() const
{
    return browser_->LastUrl();
}

}  // namespace recovery::ui
