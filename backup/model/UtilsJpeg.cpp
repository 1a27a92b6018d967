/*
 * Loads a JPEG picture from the program's resources and turns it into rows of RGB bytes.
 * LoadJpegResource fetches the bytes with ReadProgramResource and hands them to DecodeJpeg, which
 * runs libjpeg through decodeInto on a DecodeState it owns. A decoding error stores its message in
 * that state and jumps back to decodeInto, which releases the decoder and returns false.
 * DecodeJpeg then throws the message as a JpegError, so no C++ exception has to pass through
 * libjpeg.
 */
#include "backup/model/UtilsJpeg.h"

#include <QFile>
#include <QString>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <jpeglib.h>

namespace {

// Progressive pictures can be built with endless scans that each cost a
// full pass; none of ours comes near this.
constexpr int kMaxScans = 500;

// libjpeg ends the process on an error unless told otherwise: its errors
// jump back here instead and become a JpegError in C++ code.
struct ErrorManager {
    // Must stay the first member: libjpeg holds a pointer to it, and the callbacks cast that
    // pointer back to the whole ErrorManager.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void onError(j_common_ptr cinfo)
{
    auto* error = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, error->message);
    std::longjmp(error->jump, 1);
}

// Warnings (a damaged but readable picture) are not errors.
void onMessage(j_common_ptr, int) {}

[[noreturn]] void failWith(j_common_ptr cinfo, const char* message)
{
    auto* error = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(error->message, sizeof error->message, "%s", message);
    // The jump runs no destructors, so no frame between here and setjmp may hold an object that
    // needs one.
    std::longjmp(error->jump, 1);
}

void onProgress(j_common_ptr cinfo)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    // Scan 500 still passes and scan 501 ends the decoding. The scan number exists in the
    // decompress struct alone, hence the test of is_decompressor.
    if (cinfo->is_decompressor && d->input_scan_number > kMaxScans) failWith(cinfo, "Too many scans in JPEG data");
}

// Everything the decoder touches lives here, outside the frame that calls
// setjmp, so nothing in that frame is left indeterminate by a longjmp.
struct DecodeState {
    jpeg_decompress_struct cinfo{};
    ErrorManager error{};
    jpeg_progress_mgr progress{};
    JpegImage image;
};

bool decodeInto(DecodeState& s, const unsigned char* data, unsigned long size)
{
    s.cinfo.err = jpeg_std_error(&s.error.pub);
    s.error.pub.error_exit = onError;
    s.error.pub.emit_message = onMessage;
    // Set before the decoder is created, because creation can already fail. cinfo starts zeroed,
    // so destroying it is valid even then.
    if (setjmp(s.error.jump)) {
        jpeg_destroy_decompress(&s.cinfo);
        return false;
    }
    jpeg_create_decompress(&s.cinfo);
    s.progress.progress_monitor = onProgress;
    s.cinfo.progress = &s.progress;
    jpeg_mem_src(&s.cinfo, data, size);
    jpeg_read_header(&s.cinfo, TRUE);
    // Multiplied in 64 bits so the product cannot wrap: 8192 x 4096 is exactly the limit and
    // passes.
    if (static_cast<std::uint64_t>(s.cinfo.image_width) * s.cinfo.image_height > kMaxJpegPixels)
        failWith(reinterpret_cast<j_common_ptr>(&s.cinfo), "JPEG picture too large");
    // Has to come between reading the header, which sets the default, and starting the decoder,
    // which acts on it.
    s.cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&s.cinfo);
    if (s.cinfo.output_components != 3) failWith(reinterpret_cast<j_common_ptr>(&s.cinfo), "Unsupported JPEG colour format");

    const std::size_t stride = static_cast<std::size_t>(s.cinfo.output_width) * 3;
    // The flag lets the handler end before failWith jumps; a jump out of the catch block would
    // leave the caught exception unreleased.
    bool allocated = true;
    try {
        s.image.rgb.resize(stride * s.cinfo.output_height);
    } catch (const std::bad_alloc&) {
        allocated = false;
    }
    if (!allocated) failWith(reinterpret_cast<j_common_ptr>(&s.cinfo), "Out of memory for JPEG picture");
    s.image.width = static_cast<int>(s.cinfo.output_width);
    s.image.height = static_cast<int>(s.cinfo.output_height);
    // jpeg_read_scanlines advances output_scanline itself, which moves the row pointer on and ends
    // the loop.
    while (s.cinfo.output_scanline < s.cinfo.output_height) {
        JSAMPROW row = s.image.rgb.data() + stride * s.cinfo.output_scanline;
        jpeg_read_scanlines(&s.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&s.cinfo);
    jpeg_destroy_decompress(&s.cinfo);
    return true;
}

}  // namespace

JpegImage DecodeJpeg(std::span<const std::uint8_t> data)
{
    DecodeState state;
    if (!decodeInto(state, data.data(), static_cast<unsigned long>(data.size())))
        throw JpegError(state.error.message);
    // A member of a local is not moved implicitly; without std::move all the pixels would be
    // copied.
    return std::move(state.image);
}

std::vector<std::uint8_t> ReadProgramResource(std::string_view type, std::string_view name)
{
    const QString path = QStringLiteral(":/") + QString::fromUtf8(type.data(), static_cast<qsizetype>(type.size()))
                         + QLatin1Char('/') + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    QFile file(path);
    // With an empty name the path would name just the folder of that type.
    if (name.empty() || !file.open(QIODevice::ReadOnly))
        throw ResourceNotFoundError("Resource " + std::string(name) + " not found");
    const QByteArray bytes = file.readAll();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

JpegImage LoadJpegResource(std::string_view name)
{
    const std::vector<std::uint8_t> bytes = ReadProgramResource("JPEG", name);
    return DecodeJpeg(bytes);
}
