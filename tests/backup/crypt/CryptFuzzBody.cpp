/*
 * Feeds raw bytes to the header reader and the chunk decrypter and aborts where a property of
 * theirs does not hold, since a fuzzer counts an abort as a finding. Both bodies put the input
 * into a memory file and stop early if its header is refused. The stream body then decrypts with a
 * fixed key, without deriving one. The header body checks the limits and opens the same bytes from
 * disk, through a keyring and a folder that live on across calls.
 */
#include "tests/backup/crypt/CryptFuzzBody.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "backup/crypt/CryptFile.h"
#include "backup/crypt/CryptFormat.h"
#include "tests/support/FuzzFiles.h"

namespace {

// Derivations a fuzz input may ask for: a few milliseconds at most.
constexpr std::uint32_t kCheapOperations = 2;
constexpr std::uint32_t kCheapMemoryKiB = 64;

// The input as a file in memory, read from its start.
int memoryFile(const std::uint8_t* data, std::size_t size)
{
    const int fd = ::memfd_create("crypt-fuzz", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    // A write may take fewer bytes than offered, so the rest is offered again. Zero counts as a
    // failure, or the loop might never end.
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    // Writing left the offset at the end, where a reader would find nothing.
    if (::lseek(fd, 0, SEEK_SET) != 0) std::abort();
    return fd;
}

off_t sizeOf(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) std::abort();
    return status.st_size;
}

}  // namespace

std::array<unsigned char, 32> FuzzCryptKey()
{
    std::array<unsigned char, 32> key{};
    // The saved stream seeds are sealed with this key; other bytes would have them refused.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
    return key;
}

void FuzzCryptStream(const std::uint8_t* data, std::size_t size)
{
    const int in = memoryFile(data, size);
    const int out = ::memfd_create("crypt-fuzz-out", MFD_CLOEXEC);
    if (out < 0) std::abort();
    vkcrypt::Header header;
    if (vkcrypt::readHeader(in, "input", header)) {
        const std::array<unsigned char, 32> key = FuzzCryptKey();
        const vkcrypt::Result result = vkcrypt::decryptChunks(in, "input", header, key.data(), out, "output");
        if (result && static_cast<std::size_t>(sizeOf(out)) > size) std::abort();
        if (!result && result.message.empty()) std::abort();
    }
    ::close(out);
    ::close(in);
}

void FuzzCryptHeader(const std::uint8_t* data, std::size_t size)
{
    static const std::filesystem::path folder = fwtest::makeFuzzFolder("cryptfuzz");
    static vkcrypt::Keyring keys(kFuzzCryptPassword);

    const int in = memoryFile(data, size);
    vkcrypt::Header header;
    const bool accepted = static_cast<bool>(vkcrypt::readHeader(in, "input", header));
    ::close(in);
    if (!accepted) return;
    const vkcrypt::KeyParams& params = header.params;
    if (params.operations < 1 || params.operations > vkcrypt::kMaxOperations || params.memoryKiB < 8 ||
        params.memoryKiB > vkcrypt::kMaxMemoryKiB)
        std::abort();
    // A header asking for 65536 KiB has passed the check above and ends here, underived.
    if (params.operations > kCheapOperations || params.memoryKiB > kCheapMemoryKiB) return;

    const std::filesystem::path source = folder / "input.crypt";
    fwtest::writeFuzzFile(source, data, size);
    const std::string destination = (folder / "output").string();
    const vkcrypt::Result result = keys.decryptFile(source.string(), destination);
    // A refused file leaves nothing: only the input, and the output when it opened.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
    if (entries != (result ? 2u : 1u)) std::abort();
    // The folder serves the next input too: an output left here would make a refused one count two
    // entries and abort.
    std::filesystem::remove(destination);
}
