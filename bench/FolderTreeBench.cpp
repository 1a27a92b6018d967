// The folder selection tree on a large folder: how soon the subfolder rows of
// a folder of many files are there after expanding it, and how long the
// dialog takes to open towards 200 ticked folders, beside QFileSystemModel
// (folders only, until directoryLoaded) and `find -maxdepth 1 -type d`. The
// main thread's longest gap (how late a 5 ms timer fires) is recorded
// throughout. Prints its figures.
//
//   bench_folder_tree [--folder DIR]
//
// Without --folder it makes, in a scratch folder, a home-like tree of 100,000
// files in 2,000 folders and one folder of 100,000 files beside 20 subfolders.

#include <QApplication>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QProcess>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "backup/ui/taskprop/FoldersCheckSelect.h"
#include "bench/BenchOptions.h"
#include "platform/files/DirectoryListing.h"

namespace fs = std::filesystem;

namespace {

// How late a 5 ms timer fires, the worst seen since the last reset.
class GapMeter {
public:
    // The timeout handler runs on the thread that owns this object, so it can fire only when that
    // thread returns to its event loop; whatever keeps the loop busy shows up as lateness. The
    // lambda captures this, so the meter has to stay where it was built.
    GapMeter()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            // The 5 ms interval itself is taken off: a tick at 40 ms after one at 10 ms counts as
            // 40 - 10 - 5 = 25 ms late. A tick that comes early gives a negative value, which max
            // discards.
            worst_ = std::max(worst_, now - last_ - 5);
            last_ = now;
        });
    }
    // Restarting the clock together with last_ = 0 makes the first tick count from this call, so
    // one meter can serve several measurements in turn.
    void start()
    {
        clock_.start();
        last_ = 0;
        worst_ = 0;
        timer_.start();
    }
    qint64 stop()
    {
        timer_.stop();
        return worst_;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 worst_ = 0;
};

void touch(const fs::path& file)
{
    std::ofstream(file).put('x');
}

// What the measurements open: big is expanded in the first dialog and loaded by the peers, root is
// the drive of the second dialog, and ticked holds full paths below root.
struct Scratch {
    fs::path root;
    fs::path big;
    std::vector<std::string> ticked;
};

// The home part is 40 x 50 = 2,000 folders of 50 files each, which makes the 100,000 files.
Scratch makeTree(const fs::path& root)
{
    Scratch s{root, root / "big", {}};
    for (int top = 0; top < 40; ++top)
        for (int sub = 0; sub < 50; ++sub) {
            const fs::path folder = root / "home" / ("dir" + std::to_string(top)) / ("sub" + std::to_string(sub));
            fs::create_directories(folder);
            for (int f = 0; f < 50; ++f) touch(folder / ("file" + std::to_string(f) + ".txt"));
            // Every tenth sub folder is taken, 5 of the 50 in each dir, so 40 x 5 reaches exactly
            // 200 and spreads the ticks over all the dir folders.
            if (s.ticked.size() < 200 && sub % 10 == 0) s.ticked.push_back(folder.string());
        }
    fs::create_directories(s.big);
    for (int f = 0; f < 100000; ++f) touch(s.big / ("f" + std::to_string(f)));
    for (int d = 0; d < 20; ++d) fs::create_directory(s.big / ("folder" + std::to_string(d)));
    return s;
}

// Runs the event loop until done() holds, without a time limit. The work waited for and the
// GapMeter timer both get their turn inside processEvents, so a plain sleep here would stall them.
template <class Done>
void waitUntil(Done done)
{
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Offers the given folder as the one drive of the tree, so it is the first row below the computer
// and nothing else on the machine is listed there. The path is captured by value because the
// lambda is called after this function has returned.
FolderTreeSources sourcesFor(const fs::path& drive)
{
    FolderTreeSources sources;
    sources.drives = [drive] { return std::vector<FolderTreeSources::Drive>{{drive.string(), ""}}; };
    sources.lister = [](const std::string& folder, std::error_code& error) {
        return platform::files::listSubfolders(folder, error);
    };
    sources.watchMounts = false;
    return sources;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string folder;
    {
        using namespace benchoptions;
        const Parser parser("[--folder DIR]",
                            "The folder selection tree on a large folder beside QFileSystemModel and find; without "
                            "--folder a tree of 100,000 files is made in a scratch folder.",
                            {Text("--folder", "DIR", "an existing large folder to open instead", folder)});
        parser.Parse(argc, argv);
    }
    // This has to come before QApplication is built, since its constructor picks the platform
    // plugin.
    if (!std::getenv("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt is shown the program name alone. It keeps a reference to this count, so the variable must
    // live as long as app.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Scratch scratch;
    fs::path made;
    if (!folder.empty()) {
        scratch.root = folder;
        scratch.big = folder;
        std::error_code error;
        // With a folder given, up to 200 of its direct subfolders are ticked, joined to root to
        // give full paths as makeTree does.
        for (const std::string& name : platform::files::listSubfolders(scratch.root, error))
            if (scratch.ticked.size() < 200) scratch.ticked.push_back((scratch.root / name).string());
    } else {
        // The process id keeps two runs at once apart. made is set only in this branch, and the
        // removal at the end depends on it, so a folder passed with --folder is never deleted.
        made = fs::temp_directory_path() / ("fw-foldertree-" + std::to_string(::getpid()));
        std::printf("making the tree in %s ...\n", made.c_str());
        scratch = makeTree(made);
    }
    GapMeter gaps;

    // Rows of the big folder's subfolders after expanding it.
    {
        TFoldersCheckSelectForm form(nullptr, sourcesFor(scratch.big));
        form.show();
        FolderTreeModel& model = *form.Model();
        // Row 0 is the single drive that sourcesFor supplies. The form is already shown by now, so
        // the cost of building it stays out of the time.
        const QModelIndex drive = model.index(0, 0, model.ComputerIndex());
        gaps.start();
        QElapsedTimer clock;
        clock.start();
        form.Tree()->expand(drive);
        waitUntil([&] { return model.IsListed(drive); });
        const qint64 ours = clock.elapsed();
        const qint64 gap = gaps.stop();
        std::printf("folder tree: %d subfolder rows of %s after %lld ms, longest main-thread gap %lld ms\n",
                    model.rowCount(drive), scratch.big.c_str(), static_cast<long long>(ours),
                    static_cast<long long>(gap));
    }
    {
        QFileSystemModel model;
        model.setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
        bool loaded = false;
        // Connected before setRootPath so the signal cannot be missed. It carries the path of the
        // folder that was loaded, and the comparison ignores any other folder.
        QObject::connect(&model, &QFileSystemModel::directoryLoaded, [&](const QString& path) {
            if (path == QString::fromStdString(scratch.big.string())) loaded = true;
        });
        gaps.start();
        QElapsedTimer clock;
        clock.start();
        model.setRootPath(QString::fromStdString(scratch.big.string()));
        waitUntil([&] { return loaded; });
        const qint64 theirs = clock.elapsed();
        const qint64 gap = gaps.stop();
        std::printf("QFileSystemModel: %d rows after %lld ms, longest main-thread gap %lld ms\n",
                    model.rowCount(model.index(QString::fromStdString(scratch.big.string()))),
                    static_cast<long long>(theirs), static_cast<long long>(gap));
    }
    {
        QElapsedTimer clock;
        clock.start();
        QProcess find;
        // The time includes starting the process, and -1 waits without a limit. The output is
        // collected by QProcess and not looked at.
        find.start("find", {QString::fromStdString(scratch.big.string()), "-maxdepth", "1", "-type", "d"});
        find.waitForFinished(-1);
        std::printf("find -maxdepth 1 -type d: %lld ms\n", static_cast<long long>(clock.elapsed()));
    }

    // Opening towards 200 ticked folders.
    {
        TFoldersCheckSelectForm form(nullptr, sourcesFor(scratch.root));
        form.show();
        gaps.start();
        QElapsedTimer clock;
        clock.start();
        form.TransferFileListToTree(scratch.ticked);
        // The call above may leave folders still to be revealed, so the clock runs on until the
        // model has none pending.
        waitUntil([&] { return form.Model()->PendingReveals() == 0; });
        const qint64 opened = clock.elapsed();
        const qint64 gap = gaps.stop();
        std::printf("dialog opened towards %zu ticked folders in %lld ms, longest main-thread gap %lld ms\n",
                    scratch.ticked.size(), static_cast<long long>(opened), static_cast<long long>(gap));
    }
    if (!made.empty()) fs::remove_all(made);
    return 0;
}
