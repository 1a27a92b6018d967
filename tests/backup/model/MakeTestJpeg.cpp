// Build-time tool: writes the test pictures that are compiled into the test
// program as resources. Usage: make_test_jpeg <good file> <corrupt file>

#include <cstdio>
#include <fstream>

#include "tests/backup/model/JpegTestImage.h"

namespace {

bool write(const char* file, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <good> <corrupt>\n", argv[0]);
        return 2;
    }
    return write(argv[1], fwtest::encodeTestJpeg(40, 20)) && write(argv[2], fwtest::corruptTestJpeg(40, 20)) ? 0 : 1;
}
