#pragma once

// JPEG pictures compiled into the program (Qt resources under ":/JPEG/"),
// decoded with libjpeg into 8-bit RGB.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

class JpegError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ResourceNotFoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct JpegImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // rows top-down, 3 bytes per pixel, no padding
};

// Pictures larger than this are refused before anything is allocated.
inline constexpr std::uint64_t kMaxJpegPixels = 32ull * 1024 * 1024;

// Throws JpegError for data that is not a JPEG picture this program can show.
JpegImage DecodeJpeg(std::span<const std::uint8_t> data);

// The bytes of the program's resource of that type and name; throws
// ResourceNotFoundError when there is none.
std::vector<std::uint8_t> ReadProgramResource(std::string_view type, std::string_view name);

// The resource of type "JPEG" with that name, decoded.
JpegImage LoadJpegResource(std::string_view name);
