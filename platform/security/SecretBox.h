#pragma once

// Per-user protection of secrets that the programs must use again later
// (FTP, proxy, SMTP, archive, encryption and log-on passwords). A secret is
// stored sealed (libsodium secretbox) with a key file that only this user
// can read, kept beside the registry database.
//
// Stored form: kSealedMarker followed by base64(nonce | sealed bytes). Text
// without the marker is a plain value from older data; it still reads and
// is sealed the next time it is written.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::security {

inline constexpr std::string_view kSealedMarker = "{sodium-secretbox}";
inline constexpr std::string_view kKeyFileName = "secrets.key";

class SecretBox {
public:
    explicit SecretBox(std::filesystem::path keyFile);

    // The key file beside the current per-user registry database.
    static std::filesystem::path defaultKeyFile();
    static SecretBox forCurrentUser() { return SecretBox(defaultKeyFile()); }

    const std::filesystem::path& keyFile() const { return keyFile_; }

    static bool isSealed(std::string_view stored);

    // The text to store for a secret. Empty stays empty; a text already in
    // stored form is returned as it is (never sealed twice); when `current`,
    // the text stored now, opens to the same secret it is returned unchanged.
    // Creates the key on first use. Nothing when no key can be had: the
    // caller must then not write the secret at all.
    std::optional<std::string> protect(std::string_view secret, std::string_view current = {}) const;

    // The secret a stored text stands for: a plain text is itself; nothing
    // when it is sealed and cannot be opened (key missing, damaged or
    // replaced, or the settings came from another computer or user). A
    // caller that writes settings back keeps the stored text then.
    std::optional<std::string> reveal(std::string_view stored) const;

    // Nothing when the text is not sealed or does not open with the key.
    std::optional<std::string> open(std::string_view stored) const;
    // Always seals afresh (new nonce); nothing when no key can be had.
    std::optional<std::string> seal(std::string_view secret) const;

private:
    std::filesystem::path keyFile_;
};

}  // namespace platform::security
