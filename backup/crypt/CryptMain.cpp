// crypt: the encryption helper that the built-in encryptor definitions run.
//
//   crypt -c|-c3|-cd SOURCE DESTINATION [PASSWORD]   encrypt
//   crypt -e|-e3|-ed SOURCE DESTINATION [PASSWORD]   decrypt
//   crypt --help                                     usage on standard output
//
// The three switch pairs are the ones stored task definitions use; all of
// them use the one cipher of CryptFile.h. Without PASSWORD the password is
// read from standard input up to its end (one trailing line feed dropped),
// which is how the backup program hands it over, so that it never shows in
// the process list. Exit codes: 0 done, 1 wrong password or damaged file,
// 2 wrong use, 3 a file could not be read or written, 4 other failure.
// Every failure is one line on standard error.

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

#include "backup/crypt/CryptFile.h"

namespace {

using vkcrypt::kExitFailed;
using vkcrypt::kExitUsage;

constexpr std::size_t kMaxPassword = 64 * 1024;

constexpr std::string_view kUsage = "usage: crypt -c|-c3|-cd|-e|-e3|-ed SOURCE DESTINATION [PASSWORD]\n";

int usage()
{
    std::cerr << kUsage;
    return kExitUsage;
}

// Asked for, the usage is the answer and no error.
int help()
{
    std::cout << kUsage
              << "\n"
                 "  -c, -c3, -cd   encrypt SOURCE into DESTINATION\n"
                 "  -e, -e3, -ed   decrypt SOURCE into DESTINATION\n"
                 "\n"
                 "All switches use the same cipher (XChaCha20-Poly1305, key derived by Argon2id).\n"
                 "Without PASSWORD the password is read from standard input.\n"
                 "Exit codes: 0 done, 1 wrong password or damaged file, 2 wrong use,\n"
                 "3 a file could not be read or written, 4 other failure.\n";
    return std::cout.flush() ? 0 : kExitFailed;
}

// The password on standard input, wiped with the string's buffer on exit.
bool readPassword(std::string& password)
{
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        password.append(buffer, static_cast<std::size_t>(n));
        if (password.size() > kMaxPassword) return false;
    }
    sodium_memzero(buffer, sizeof buffer);
    if (!password.empty() && password.back() == '\n') password.pop_back();
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string_view(argv[1]) == "--help") return help();
    if (argc != 4 && argc != 5) return usage();
    const std::optional<vkcrypt::Mode> mode = vkcrypt::modeOfSwitch(argv[1]);
    if (!mode) return usage();
    const bool encrypt = *mode == vkcrypt::Mode::Encrypt;

    std::string password;
    if (argc == 5) {
        password = argv[4];
    } else if (!readPassword(password)) {
        std::cerr << "crypt: cannot read the password from standard input\n";
        return kExitUsage;
    }
    if (password.empty()) {
        std::cerr << "crypt: no password given\n";
        return kExitUsage;
    }

    const vkcrypt::Result result =
        encrypt ? vkcrypt::encryptFile(argv[2], argv[3], password) : vkcrypt::decryptFile(argv[2], argv[3], password);
    sodium_memzero(password.data(), password.size());
    if (!result) std::cerr << "crypt: " << result.message << '\n';
    return vkcrypt::exitCodeOf(result.status);
}
