/*
 * Encodes a two-coloured RGB picture to JPEG in memory, and makes a damaged variant by overwriting
 * one byte in the frame header of such a picture.
 */
#include "tests/backup/model/JpegTestImage.h"

#include <cstdio>
#include <stdexcept>

#include <jpeglib.h>

namespace fwtest {

std::vector<std::uint8_t> encodeTestJpeg(int width, int height, bool progressive)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // One row serves the whole picture, as the colours depend on x alone. With width 5, width / 2
    // is 2, so columns 0 and 1 are red and 2 to 4 blue.
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    for (int x = 0; x < width; ++x) {
        const bool left = x < width / 2;
        row[x * 3 + 0] = left ? 255 : 0;
        row[x * 3 + 1] = 0;
        row[x * 3 + 2] = left ? 0 : 255;
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    // jpeg_finish_compress flushes the last bytes and sets buffer and size, so the copy has to
    // follow it. jpeg_destroy_compress leaves this buffer to the caller, hence the free.
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

std::vector<std::uint8_t> corruptTestJpeg(int width, int height)
{
    std::vector<std::uint8_t> bytes = encodeTestJpeg(width, height);
    // The byte after an SOF0 marker's length is the sample precision.
    for (std::size_t i = 0; i + 4 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            // The marker fills i and i + 1, its length i + 2 and i + 3.
            bytes[i + 4] = 3;
            return bytes;
        }
    throw std::runtime_error("no frame header in the test picture");
}

}  // namespace fwtest
