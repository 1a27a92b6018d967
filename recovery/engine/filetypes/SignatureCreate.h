#pragma once

// Learning a file type from sample files: the samples' first bytes, the bits
// on which all samples agree, and the mail link that sends a learned type to
// the maker.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recovery/engine/filetypes/SignatureElement.h"

namespace recovery {

class CFileType;
class CFileTypeDB;

inline constexpr std::size_t kSignatureSampleSize = element_layout::kMaskedPatternSize;
// Fewer samples agree on every bit by chance.
inline constexpr std::size_t kMinSignatureSamples = 2;

struct SignatureSample {
    std::array<std::uint8_t, kSignatureSampleSize> data{};
    std::string path;
    // The bytes actually read; the rest stayed 0.
    std::size_t bytesRead = 0;
};

// The first 512 bytes of the file, zero-filled where it is shorter or cannot
// be read. Only regular files are read; the file is opened without blocking,
// so a FIFO or a device never holds the caller.
SignatureSample ReadSignatureSample(const std::string& path);

// A masked fragment's bytes: 512 pattern bytes, then 512 mask bytes.
using SignatureFragmentBytes = std::array<std::uint8_t, element_layout::kMaskedDataSize>;

// What the analysis reports while it runs.
struct SignatureAnalysisProgress {
    std::function<void()> step;                     // one step of the progress bar
    std::function<void(const std::string&)> log;    // a text appended to the log, as it is
};

// The analysis result of a wizard: starts with a pattern of 0 and a full
// mask. Each run clears the mask bits on which the samples differ and sets
// the pattern to the samples' common bits, so running again only clears more.
class SignatureAnalysis {
public:
    SignatureAnalysis();

    // Logs "Begin Analyse %d files.", "\r\nAnalyse: %s" per sample (each one
    // step) and "\r\nEnd Analyse %d files." after a last step.
    void Run(std::span<const SignatureSample> samples, const SignatureAnalysisProgress& progress = {});

    const SignatureFragmentBytes& Bytes() const { return bytes_; }
    std::span<const std::uint8_t> Pattern() const;
    std::span<const std::uint8_t> Mask() const;
    // Some mask byte is neither 0 nor 0xFF: only single bits of it compare.
    bool HasPartialMaskBytes() const;

private:
    SignatureFragmentBytes bytes_{};
};

// A learned type's settings before the user changes them: 1024 KB, search
// order 50, prefix "newprefix", the first sample's extension in capitals
// ("new" without one) and the desktop's description of it as both names,
// the database's first group and its first free id.
void FillNewSignatureTypeDefaults(CFileType& type, const CFileTypeDB& types, std::span<const SignatureSample> samples);

// The limit of a mailed type's Base64 text.
inline constexpr std::size_t kSignatureMailTextLimit = 16 * 1024;
inline constexpr const char* kSignatureMailSubject = "newsign";

// The record in Base64 (standard alphabet, "=" padding, CR LF after every 76
// characters).
std::string SignatureMailText(const CFileType& type);

// "mailto:<recipient>?subject=newsign&body=<Base64 text, percent-encoded>",
// or nothing when the Base64 text is over the limit.
std::optional<std::string> MakeSignatureMailLink(const CFileType& type, std::string_view recipient);

}  // namespace recovery
