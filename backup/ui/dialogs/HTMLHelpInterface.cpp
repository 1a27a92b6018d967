/*
 * Connects the F1 key to the help file through one viewer object and one application-wide key
 * filter. The filter passes a keyword to the viewer while it is registered, and the viewer turns
 * it into a CallHtmlHelp request. Initialization must come after the application object exists;
 * finalization closes the help and then drops the filter before the viewer.
 */
#include "backup/ui/dialogs/HTMLHelpInterface.h"

#include <QApplication>
#include <filesystem>
#include <memory>

#include "backup/ui/dialogs/htmlhelpapi.h"
#include "platform/help/widgets/HelpKeyword.h"

namespace {

// Declared before the filter, so at program exit it is destroyed after the filter, whose callback
// uses it.
std::unique_ptr<TSPHelpViewer> g_viewer;
std::unique_ptr<platform::help::HelpKeyFilter> g_keyFilter;

void removeKeyFilter()
{
    // The application object may already be gone, and then there is nothing to detach from.
    if (g_keyFilter && qApp) qApp->removeEventFilter(g_keyFilter.get());
    g_keyFilter.reset();
}

}  // namespace

std::vector<std::string> TSPHelpViewer::GetHelpStrings(const std::string& keyword) const
{
    return {GetViewerName() + ": " + keyword};
}

// The error_code overload keeps a failed file check from throwing; such a failure counts as a
// missing file.
std::string TSPHelpViewer::RequestHelpFile(const std::string& given) const
{
    const std::string file = given.empty() ? ApplicationHelpFile() : given;
    std::error_code error;
    return std::filesystem::exists(file, error) ? file : std::string();
}

void TSPHelpViewer::ShowTableOfContents()
{
    if (const std::string file = RequestHelpFile(); !file.empty())
        CallHtmlHelp(nullptr, file, HelpCommand::DisplayToc, 0);
}

// The keyword brings its own leading slash, so "/files/a.html" is appended as "::/files/a.html".
// DisplayTopic adds the slash and the ".htm" itself.
void TSPHelpViewer::ShowHelp(const std::string& keyword)
{
    if (const std::string file = RequestHelpFile(); !file.empty())
        CallHtmlHelp(nullptr, file + "::" + keyword, HelpCommand::DisplayTopic, 0);
}

void TSPHelpViewer::SoftShutDown()
{
    CallHtmlHelp(nullptr, ApplicationHelpFile(), HelpCommand::CloseAll, 0);
}

// The viewer object stays alive but unregistered, so a later finalization does not close the help
// a second time.
void TSPHelpViewer::ShutDown()
{
    SoftShutDown();
    registered_ = false;
    removeKeyFilter();
}

void TSPHelpViewer::DisplayTopic(const std::string& topic)
{
    if (const std::string file = RequestHelpFile(); !file.empty())
        CallHtmlHelp(nullptr, file + "::/" + topic + ".htm", HelpCommand::DisplayTopic, 0);
}

void TSPHelpViewer::DisplayHelpByContext(int context, const std::string& helpFile)
{
    if (const std::string file = RequestHelpFile(helpFile); !file.empty())
        CallHtmlHelp(nullptr, file, HelpCommand::HelpContext, static_cast<std::uintptr_t>(context));
}

void HTMLHelpInterfaceUnitInitialization()
{
    g_viewer = std::make_unique<TSPHelpViewer>();
    g_viewer->NotifyID(1);
    g_viewer->SetRegistered(true);
    g_keyFilter = std::make_unique<platform::help::HelpKeyFilter>([](const std::string& keyword) {
        if (g_viewer && g_viewer->Registered()) g_viewer->ShowHelp(keyword);
    });
    qApp->installEventFilter(g_keyFilter.get());
}

void HTMLHelpInterfaceUnitFinalization()
{
    if (g_viewer && g_viewer->Registered()) {
        g_viewer->SoftShutDown();
        g_viewer->SetRegistered(false);
    }
    removeKeyFilter();
    g_viewer.reset();
}

TSPHelpViewer* HtmlHelpViewer()
{
    return g_viewer.get();
}
