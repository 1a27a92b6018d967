// Pictures of a sample wizard and a sample tabbed sheet with decorated
// labels, for the documentation. Runs only when FW_SHEET_SCREENSHOTS names
// the folder to write them to (scripts/screenshots does, under Xvfb).

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "recovery/ui/controls/Label.h"
#include "recovery/ui/controls/ResizablePropertySheet.h"

namespace {

namespace pui = platform::ui;
using recovery::ui::CLabel;
using recovery::ui::CResizablePropertyPageImpl;
using recovery::ui::CResizablePropertySheetImpl;

// The object name is the id in decimal, so 1001 becomes "1001". That is the form in which the
// dialog tests look up controls too. The parent owns the returned label.
QLabel* staticText(QWidget* parent, const QString& text, int id)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::number(id));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    return label;
}

// The CLabel members are attached to child labels that exist only once OnInitDialog has run. When
// the page goes, C++ destroys these members first and the base class deletes the child widgets
// afterwards, so a CLabel never outlives its page.
class WelcomePage : public CResizablePropertyPageImpl {
public:
    WelcomePage() : CResizablePropertyPageImpl("Welcome", true) {}

    void OnInitDialog() override
    {
        auto* layout = new QVBoxLayout(this);
        // Without layout margins the title's coloured band reaches the page edges. Each label
        // brings its own 16 pixel side margins instead, which keeps the texts aligned with one
        // another.
        layout->setContentsMargins(0, 0, 0, 0);
        QLabel* title = staticText(this, "Welcome to the recovery wizard", 1001);
        title->setMinimumHeight(64);
        title->setContentsMargins(16, 14, 16, 8);
        layout->addWidget(title);
        QLabel* text = staticText(this,
                                  "This wizard finds lost and deleted files on your drives and copies them to a "
                                  "folder you choose. Do not save anything on the drive you want to recover from.",
                                  1002);
        text->setContentsMargins(16, 12, 16, 0);
        layout->addWidget(text);
        QLabel* link = staticText(this, "https://www.fernwright.example/support/", 1003);
        link->setContentsMargins(16, 8, 16, 0);
        layout->addWidget(link);
        layout->addStretch(1);

        // The QLabel must exist before it can be attached, so the widgets are all built first and
        // decorated afterwards. The setters return the label, which allows the chains.
        titleLabel.SubclassWindow(title);
        titleLabel.SetFontBold(true)
            .SetFontPointSize(16)
            .SetTextColor(Qt::white)
            .SetBackgroundColor(QColor(20, 70, 140), QColor(120, 170, 230), true)
            .SetShadow(true, true)
            .SetShadowColor(QColor(10, 30, 60));
        textLabel.SubclassWindow(text);
        textLabel.SetTransparent(true);
        linkLabel.SubclassWindow(link);
        linkLabel.SetFontUnderline(true).SetTextColor(QColor(0, 0, 220)).SetTransparent(true).SetLinkCursor();
    }

    CLabel titleLabel, textLabel, linkLabel;
};

// Unlike WelcomePage, this page has a header text and leaves the second constructor argument at
// its default.
class DestinationPage : public CResizablePropertyPageImpl {
public:
    DestinationPage() : CResizablePropertyPageImpl("Destination")
    {
        // Set in the constructor, so the header text is already there when the sheet receives the
        // page.
        SetHeader("Destination folder", "Choose where the recovered files go.");
    }

    void OnInitDialog() override
    {
        auto* layout = new QVBoxLayout(this);
        QLabel* warning = staticText(this, "Choose a folder on another drive!", 1010);
        layout->addWidget(warning);
        layout->addWidget(staticText(this, "Folder:", 1011));
        // Sample text for the picture only; nothing here opens the folder.
        layout->addWidget(new QLineEdit("/srv/Recovered Files", this));
        auto* keep = new QCheckBox("Keep the folder structure", this);
        keep->setObjectName("1012");
        layout->addWidget(keep);
        layout->addStretch(1);
        // Only the warning is decorated. The "Folder:" label stays a plain QLabel, so the picture
        // shows both kinds side by side.
        warningLabel.SubclassWindow(warning);
        warningLabel.SetFontBold(true).SetTextColor(QColor(190, 0, 0)).SetTransparent(true);
    }

    CLabel warningLabel;
};

// One class serves all three tabs of the sample sheet: the content is the same and only the title
// differs.
class CommonPage : public CResizablePropertyPageImpl {
public:
    explicit CommonPage(QString title) : CResizablePropertyPageImpl(std::move(title)) {}

    void OnInitDialog() override
    {
        auto* layout = new QVBoxLayout(this);
        QLabel* heading = staticText(this, "General settings", 1020);
        // With 4 pixels of margin above and below, the minimum of 26 leaves at least 18 for the
        // text.
        heading->setMinimumHeight(26);
        heading->setContentsMargins(6, 4, 6, 4);
        layout->addWidget(heading);
        auto* group = new QGroupBox("After an analysis", this);
        auto* groupLayout = new QVBoxLayout(group);
        groupLayout->addWidget(new QCheckBox("Search the sectors at once", group));
        groupLayout->addWidget(new QCheckBox("Analyse the next queued volume", group));
        layout->addWidget(group);
        QLabel* link = staticText(this, "https://www.fernwright.example/support/", 1021);
        layout->addWidget(link);
        layout->addStretch(1);
        headingLabel.SubclassWindow(heading);
        headingLabel.SetFontBold(true).SetBackgroundColor(QColor(255, 255, 255), QColor(200, 215, 235), true);
        linkLabel.SubclassWindow(link);
        linkLabel.SetFontUnderline(true).SetTextColor(QColor(0, 0, 220)).SetTransparent(true);
    }

    CLabel headingLabel, linkLabel;
};

// Draws a white exclamation mark on a blue disc. The disc spans 4 to 44 both ways, so its centre
// is 24; the bar and the dot start at x 20 and are 8 wide, which centres them as well. The bar
// ends at y 30 and the dot starts at 33.
QPixmap headerPicture()
{
    QPixmap picture(48, 48);
    // A new QPixmap has undefined content, so it is cleared before anything is drawn; the corners
    // outside the disc stay transparent.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(40, 110, 190));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(4, 4, 40, 40);
    painter.setBrush(Qt::white);
    painter.drawRect(20, 12, 8, 18);
    painter.drawEllipse(20, 33, 8, 8);
    return picture;
}

// grab() renders the widget with its children into a pixmap, and the file extension selects the
// image format. Success is judged by the file being on disk.
void save(QWidget& window, const std::filesystem::path& file)
{
    window.grab().save(QString::fromStdString(file.string()));
    EXPECT_TRUE(std::filesystem::exists(file)) << file;
}

TEST(SheetScreenshots, SampleWizardAndTabbedSheet)
{
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    // An unset variable and an empty one both skip the test. The null check has to come first, and
    // GTEST_SKIP returns from the test body.
    if (!folder || !*folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    const std::filesystem::path out = folder;

    CResizablePropertySheetImpl wizard("Fernwright Pro", 0, nullptr, true, true,
                                       pui::PSH_WIZARD97 | pui::PSH_HEADER | pui::PSH_HASHELP);
    wizard.AddPage(new WelcomePage);
    // The order of adding gives the page index: the welcome page is 0 and this one is 1, the
    // number passed to SetActivePage below.
    wizard.AddPage(new DestinationPage);
    wizard.SetHeaderPixmap(headerPicture());
    wizard.resize(560, 400);
    wizard.Create();
    wizard.SetWizardButtons(pui::PSWIZB_NEXT);
    // Lets pending layout and paint work finish before the window is grabbed.
    QCoreApplication::processEvents();
    save(wizard, out / "recovery-wizard-exterior-page.png");
    wizard.SetActivePage(1);
    wizard.SetWizardButtons(pui::PSWIZB_BACK | pui::PSWIZB_NEXT);
    QCoreApplication::processEvents();
    save(wizard, out / "recovery-wizard-page.png");

    CResizablePropertySheetImpl sheet("Settings", 0, nullptr, true, false, pui::PSH_HASHELP);
    sheet.AddPage(new CommonPage("Common"));
    sheet.AddPage(new CommonPage("Confirmations"));
    sheet.AddPage(new CommonPage("Logging"));
    sheet.resize(460, 360);
    sheet.Create();
    QCoreApplication::processEvents();
    save(sheet, out / "recovery-tabbed-sheet.png");
}

}  // namespace
