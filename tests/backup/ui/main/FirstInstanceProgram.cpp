// Test helper: the program's own entry code with a main window that records
// each handed-over command line into $FW_HANDOVER_LOG, finishing only after
// a nested event loop (as a modal window would run). The splash seam records
// "splash". A hand-over holding "/RUN:<name>" starts that task by hand, one
// holding "/CLOSE" closes the window.

#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <fstream>

#include "backup/model/TaskTypesMainData.h"
#include "backup/ui/main/Main.h"
#include "backup/ui/main/MainUnit.h"
#include "backup/ui/main/ProgramMain.h"

namespace {

void append(const std::string& line)
{
    const char* file = std::getenv("FW_HANDOVER_LOG");
    if (!file) return;
    std::ofstream out(file, std::ios::app);
    out << line << "\n";
}

class RecordingForm : public TVellumkeepMainForm {
public:
    using TVellumkeepMainForm::TVellumkeepMainForm;

    void HandleCommandLineMessage(const std::string& text) override
    {
        append("text:" + text);
        if (const std::size_t run = text.find("/RUN:"); run != std::string::npos) {
            MainData()->RunTaskByName(text.substr(run + 5), true);
        } else if (text.find("/CLOSE") != std::string::npos) {
            QTimer::singleShot(0, this, [this] { close(); });
        } else {
            QEventLoop nested;
            QTimer::singleShot(300, &nested, &QEventLoop::quit);
            nested.exec();
        }
        append("handled");
    }
    // The exit question is answered Yes.
    bool ConfirmExit() override { return true; }
};

}  // namespace

int main(int argc, char** argv)
{
    TProgramOptions options;
    options.makeMainForm = [] { return std::make_unique<RecordingForm>(); };
    options.showSplash = [] { append("splash"); };
    return ProgramMain(argc, argv, options);
}
