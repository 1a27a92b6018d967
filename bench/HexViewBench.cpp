// The hex editor control offscreen over a file or device of any size, beside
// od(1) printing one screenful at the same offsets.
//
//   bench_hex_view [--path FILE_OR_DEVICE] [--size BYTES] [--keep]
//
// Without --path it makes a sparse file of --size bytes (2 TiB) with a few
// written stretches in a fresh folder under $TMPDIR (or /tmp), removed at
// the end unless --keep is given. Times: OpenFile to the first painted
// screen; rendered page-downs at the start, the middle and the end; 1,000
// thumb jumps to random lines; Ctrl+End; od's screenful at each of the
// three offsets. Prints the resident memory before opening and after the
// walk.

#include <QApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchOptions.h"
#include "recovery/engine/common/FileHandle.h"
#include "recovery/ui/widgets/HexEditorCtrl.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Times a hex editor widget showing a very large file and compares it with od run as a child
// process. The main function picks or builds the input, opens it, then drives the widget with
// synthetic key presses and scroll bar values. Each timed step ends in a synchronous repaint, so
// the clock covers the painting as well as the move. Page-down and jump timings are gathered and
// printed as a median and a maximum, while single steps print one figure. The offsets computed for
// the page-down walks are reused for od, so both read from the same places.
struct Options {
    std::string path;
    // The ull suffix matters: shifting a 32-bit int by 40 would be undefined. The value is 2 *
    // 2^40 = 2,199,023,255,552 bytes.
    std::uint64_t size = 2ull << 40;
    bool keep = false;
};

Options parse(int argc, char** argv)
{
    using namespace benchoptions;
    Options o;
    const Parser parser("[--path FILE_OR_DEVICE] [--size BYTES] [--keep]",
                        "The hex editor control offscreen over a file or device of any size, beside od(1).",
                        {Text("--path", "FILE", "an existing file or device, only read", o.path),
                         Integer("--size", "BYTES", "size of the sparse file made without --path (2 TiB)", o.size),
                         Switch("--keep", "keep the made file", o.keep)});
    parser.Parse(argc, argv);
    return o;
}

double ms(Clock::duration d)
{
    // A floating-point duration keeps the fraction that a cast to whole milliseconds would drop:
    // 1,500,000 ns gives 1.5.
    return std::chrono::duration<double, std::milli>(d).count();
}

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // Skips the six characters of the label, and atol then passes over the padding before the
    // number. The result is 0 if the file or the line is absent.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

struct Figures {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    // Needs at least one added value. Sorting in place loses the order of the runs; with 50 values
    // the median is the one at index 25, the upper of the middle two.
    void print(const char* name)
    {
        std::sort(values.begin(), values.end());
        std::printf("%-28s n=%-5zu median %8.3f ms   max %8.3f ms\n", name, values.size(),
                    values[values.size() / 2], values.back());
    }
};

fs::path makeSparse(const fs::path& folder, std::uint64_t size)
{
    const fs::path file = folder / "sparse.img";
    std::ofstream(file).close();
    // Growing the empty file by its length alone leaves a hole, so a huge size costs almost no
    // disk space where the file system supports sparse files.
    fs::resize_file(file, size);
    recovery::CFileHandle handle;
    handle.Create(file, recovery::CFileHandle::kWrite, recovery::CFileHandle::Disposition::OpenExisting);
    std::vector<std::uint8_t> stretch(1 << 20);
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is 1792 + 1, which truncates to 1.
    for (std::size_t i = 0; i < stretch.size(); ++i) stretch[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    for (std::uint64_t at : {std::uint64_t{0}, size / 2, size - stretch.size()}) handle.WriteAt(stretch, at);
    return file;
}

// sendEvent delivers synchronously, so the key has been handled on return and the event can live
// on the stack.
void key(QWidget& widget, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, code, modifiers);
    QApplication::sendEvent(&widget, &press);
}

}  // namespace

int main(int argc, char** argv)
{
    // Must precede the QApplication constructor, which selects the platform plugin. An existing
    // choice or an X display is left in force.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const Options options = parse(argc, argv);
    fs::path folder;
    fs::path path = options.path;
    if (path.empty()) {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string and is copied to folder only afterwards.
        std::string pattern = (fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "hexbench.XXXXXX").string();
        if (!mkdtemp(pattern.data())) return 1;
        folder = pattern;
        path = makeSparse(folder, options.size);
    }

    recovery::CHexEditorCtrl editor;
    editor.resize(720, 640);
    editor.show();
    // Handles the pending show and layout events first, so that they count neither in the opening
    // time nor in the memory baseline.
    QApplication::processEvents();
    const long before = residentKiB();

    auto start = Clock::now();
    if (!editor.OpenFile(path)) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    editor.viewport()->repaint();
    const double open = ms(Clock::now() - start);
    const std::uint64_t size = editor.Data().Size();
    std::printf("%s: %llu bytes, %d lines a screen\n", path.c_str(), static_cast<unsigned long long>(size),
                editor.Logic().VisibleLines());
    std::printf("%-28s %8.3f ms\n", "open to first screen", open);

    const std::uint64_t pageBytes = 16ull * static_cast<std::uint64_t>(editor.Logic().VisibleLines());
    // Dividing and multiplying by 16 rounds the middle down to a line start: size 1000 gives 496.
    // The last start lies 60 pages before the end, leaving room for the 50 page-downs; the
    // comparison stops the unsigned subtraction from wrapping on a small file.
    const std::uint64_t offsets[] = {0, size / 2 / 16 * 16, size > 60 * pageBytes ? size - 60 * pageBytes : 0};
    const char* names[] = {"page-down at the start", "page-down in the middle", "page-down at the end"};
    for (int i = 0; i < 3; ++i) {
        editor.SetSelection(static_cast<std::int64_t>(offsets[i]), static_cast<std::int64_t>(offsets[i]));
        // Paints the new position before the clock starts, so the jump there is not charged to the
        // first page-down.
        editor.viewport()->repaint();
        Figures figures;
        for (int n = 0; n < 50; ++n) {
            start = Clock::now();
            key(editor, Qt::Key_PageDown);
            editor.viewport()->repaint();
            figures.add(ms(Clock::now() - start));
        }
        figures.print(names[i]);
    }

    // A fixed seed repeats the same sequence of jumps from run to run, as long as the scroll bar
    // range is the same.
    std::mt19937 random(7);
    QScrollBar* bar = editor.verticalScrollBar();
    std::uniform_int_distribution<int> value(0, bar->maximum());
    Figures jumps;
    for (int n = 0; n < 1000; ++n) {
        start = Clock::now();
        bar->setValue(value(random));
        editor.viewport()->repaint();
        jumps.add(ms(Clock::now() - start));
    }
    jumps.print("thumb jump");

    start = Clock::now();
    key(editor, Qt::Key_End, Qt::ControlModifier);
    editor.viewport()->repaint();
    std::printf("%-28s %8.3f ms\n", "Ctrl+End", ms(Clock::now() - start));
    const long after = residentKiB();
    std::printf("%-28s %ld KiB before open, %ld KiB after the walk (+%ld KiB)\n", "resident memory", before, after,
                after - before);

    for (int i = 0; i < 3; ++i) {
        QProcess od;
        // Discarding the output spares od a pipe that this process would have to drain within the
        // timing.
        od.setStandardOutputFile(QProcess::nullDevice());
        start = Clock::now();
        od.start(QStringLiteral("od"), {QStringLiteral("-A"), QStringLiteral("x"), QStringLiteral("-t"),
                                        QStringLiteral("x1z"), QStringLiteral("-j"), QString::number(offsets[i]),
                                        QStringLiteral("-N"), QStringLiteral("1024"),
                                        QString::fromStdString(path.string())});
        // Waits without a time limit. The figure therefore includes starting and ending the
        // process, besides printing 1024 bytes, which is 64 lines of 16.
        od.waitForFinished(-1);
        std::printf("%-28s %8.3f ms (od, offset %llu)\n", "one screenful", ms(Clock::now() - start),
                    static_cast<unsigned long long>(offsets[i]));
    }

    // The folder is set only when the sparse file was made here, so a file or device given with
    // --path is never removed.
    if (!folder.empty() && !options.keep) fs::remove_all(folder);
    return 0;
}
