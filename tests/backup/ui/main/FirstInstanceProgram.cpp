// Test helper: the program's own entry code with a main window that records
// each handed-over command line into $FW_HANDOVER_LOG, finishing only after
// a nested event loop (as a modal window would run).

#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <fstream>

#include "backup/ui/main/Main.h"
#include "backup/ui/main/ProgramMain.h"

namespace {

class RecordingForm : public TVellumkeepMainForm {
public:
    using TVellumkeepMainForm::TVellumkeepMainForm;

    void HandleCommandLineMessage(const std::string& text) override
    {
        append("text:" + text);
        QEventLoop nested;
        QTimer::singleShot(300, &nested, &QEventLoop::quit);
        nested.exec();
        append("handled");
    }

private:
    static void append(const std::string& line)
    {
        const char* file = std::getenv("FW_HANDOVER_LOG");
        if (!file) return;
        std::ofstream out(file, std::ios::app);
        out << line << "\n";
    }
};

}  // namespace

int main(int argc, char** argv)
{
    TProgramOptions options;
    options.makeMainForm = [] { return std::make_unique<RecordingForm>(); };
    return ProgramMain(argc, argv, options);
}
