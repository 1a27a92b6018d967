// icat_batch [-o SECTOR] IMAGE FOLDER INODE...
// What `icat [-o SECTOR] IMAGE INODE` prints, for many inodes of one image
// (of its file system at SECTOR) in one process: each into FOLDER/INODE,
// made only when it succeeded. It calls the
// very function of The Sleuth Kit that icat calls; starting icat, with the
// dozens of libraries it loads, once per file cost the fixture tests most
// of their time.

#include <tsk/libtsk.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

int main(int argc, char** argv)
{
    TSK_OFF_T sector = 0;
    if (argc >= 3 && std::string(argv[1]) == "-o") {
        sector = std::stoll(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: icat_batch [-o SECTOR] IMAGE FOLDER INODE...\n");
        return 2;
    }
    const std::unique_ptr<TSK_IMG_INFO, decltype(&tsk_img_close)> image(
        tsk_img_open_sing(argv[1], TSK_IMG_TYPE_DETECT, 0), tsk_img_close);
    if (!image) {
        tsk_error_print(stderr);
        return 1;
    }
    const std::unique_ptr<TSK_FS_INFO, decltype(&tsk_fs_close)> fs(
        tsk_fs_open_img(image.get(), sector * image->sector_size, TSK_FS_TYPE_DETECT), tsk_fs_close);
    if (!fs) {
        tsk_error_print(stderr);
        return 1;
    }
    const int console = ::dup(STDOUT_FILENO);
    for (int i = 3; i < argc; ++i) {
        TSK_INUM_T inum = 0;
        TSK_FS_ATTR_TYPE_ENUM type = TSK_FS_ATTR_TYPE_DEFAULT;
        uint8_t typeUsed = 0, idUsed = 0;
        uint16_t id = 0;
        if (tsk_fs_parse_inum(argv[i], &inum, &type, &typeUsed, &id, &idUsed) != 0) continue;
        const std::string file = std::string(argv[2]) + "/" + argv[i];
        const std::string partial = file + ".part";
        const int out = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0) return 1;
        std::fflush(stdout);
        ::dup2(out, STDOUT_FILENO);
        ::close(out);
        const bool failed = tsk_fs_icat(fs.get(), inum, type, typeUsed, id, idUsed, TSK_FS_FILE_WALK_FLAG_NONE) != 0;
        std::fflush(stdout);
        ::dup2(console, STDOUT_FILENO);
        if (failed) {
            tsk_error_reset();
            ::unlink(partial.c_str());
        } else if (::rename(partial.c_str(), file.c_str()) != 0) {
            return 1;
        }
    }
    return 0;
}
