// Test helper, run in a private mount namespace: watches the mount table,
// mounts the image given through a loop device and prints every arrival as
// "ARRIVED <mount point>|<label>|<serial>". Exit 77 when mounting is refused.

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/files/Drives.h"
#include "platform/files/VolumeArrivalWatch.h"

extern char** environ;

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    namespace files = platform::files;

    int arrivals = 0;
    files::VolumeArrivalWatch watch(files::VolumeArrivalWatch::systemVolumes, [&](const std::string& point) {
        for (const files::DriveInfo& drive : files::listDrives(files::MountTable::current()))
            if (drive.root == point) std::printf("ARRIVED %s|%s|%08X\n", point.c_str(), drive.label.c_str(), drive.serial);
        std::fflush(stdout);
        ++arrivals;
        // A little longer, so that a second report of the same mount would show.
        QTimer::singleShot(300, &app, [] { QCoreApplication::exit(0); });
    });
    if (!watch.isActive()) return 3;

    QTimer::singleShot(0, [&] {
        pid_t pid = 0;
        char* args[] = {const_cast<char*>("mount"), const_cast<char*>("-o"), const_cast<char*>("loop,ro"), argv[1],
                        argv[2], nullptr};
        int status = 0;
        if (posix_spawnp(&pid, "mount", nullptr, nullptr, args, environ) != 0 || ::waitpid(pid, &status, 0) != pid
            || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            QCoreApplication::exit(77);
    });
    QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
    const int rc = app.exec();
    return rc == 0 && arrivals != 1 ? 4 : rc;
}
