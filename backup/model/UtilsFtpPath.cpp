/*
 * Rewrites and splits FTP paths and takes FTP addresses apart, working on text alone. The ToFtp
 * functions build on each other, from slash conversion through the leading slash to the trailing
 * one. The FtpExtract functions cut at "/", "\" or ":", while the FtpPath functions look at "/"
 * alone, so the two groups are not interchangeable. ParseFtpAddress peels an address from the
 * outside inwards: scheme, folder, credentials, then host and port.
 */
#include "backup/model/UtilsFtpPath.h"

#include <algorithm>

#include "backup/model/FileUtils.h"
#include "backup/model/IniFile.h"
#include "platform/core/TextEncoding.h"

namespace {

constexpr std::string_view kDelimiters = "/\\:";

std::size_t lastDelimiter(std::string_view path)
{
    return path.find_last_of(kDelimiters);
}

bool startsWithFtpScheme(std::string_view address)
{
    return address.size() >= 6 && platform::toUpperText(address.substr(0, 6)) == "FTP://";
}

}  // namespace

std::string BackslashToSlash(std::string_view text)
{
    std::string out(text);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string ToFtpPath(std::string_view text)
{
    std::string path = BackslashToSlash(trimText(text));
    // Tested after the conversion, so "\a" becomes "/a" and does not get a second slash.
    if (!path.empty() && path.front() != '/') path.insert(path.begin(), '/');
    return path;
}

std::string ToFtpFolder(std::string_view text)
{
    std::string path = ToFtpPath(text);
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}

std::string IncludeTrailingSlash(std::string_view text)
{
    // This return also guarantees that out.back() below has a character to read.
    if (trimText(text).empty()) return {};
    std::string out(text);
    if (out.back() != '/') out += '/';
    return out;
}

std::string ExcludeTrailingSlash(std::string_view text)
{
    if (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

std::string FtpExtractFilePath(std::string_view path)
{
    const std::size_t d = lastDelimiter(path);
    return BackslashToSlash(d == std::string_view::npos ? std::string_view() : path.substr(0, d + 1));
}

std::string FtpExtractFileName(std::string_view path)
{
    const std::size_t d = lastDelimiter(path);
    return BackslashToSlash(d == std::string_view::npos ? path : path.substr(d + 1));
}

std::string FtpExtractFileExt(std::string_view path)
{
    // Dot and delimiters are sought together and the last one found decides: "a.tar.gz" gives
    // ".gz", while "a.b/c" stops at "/" and has no extension.
    const std::size_t d = path.find_last_of(".\\/:");
    return d != std::string_view::npos && path[d] == '.' ? std::string(path.substr(d)) : std::string();
}

std::string FtpExtractFileNameNoExt(std::string_view path)
{
    // The name alone holds no delimiter, so only the extension rule applies.
    return ExtractFileNameNoExt(FtpExtractFileName(path));
}

std::string FtpPathFolder(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

std::string FtpPathName(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string FtpPathAsFolder(std::string_view path)
{
    // front() and back() need at least one character. A lone "/" passes both tests below and stays
    // "/".
    if (path.empty()) return {};
    std::string folder(path);
    if (folder.front() != '/') folder.insert(folder.begin(), '/');
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::string AddFtpScheme(std::string_view address)
{
    if (platform::toUpperText(address).find("FTP://") != std::string::npos) return std::string(address);
    return "ftp://" + std::string(address);
}

FtpAddressParts ParseFtpAddress(std::string_view address)
{
    FtpAddressParts parts;
    // Only a scheme at the start is one: "FTP://" further on belongs to the folder.
    if (startsWithFtpScheme(address)) address.remove_prefix(6);

    std::string_view hostPart = address;
    // The folder is cut off first, so an "@" or ":" inside it cannot be taken for the end of the
    // credentials or the start of a port.
    if (const std::size_t slash = address.find('/'); slash != std::string_view::npos) {
        hostPart = address.substr(0, slash);
        parts.folder = address.substr(slash + 1);
    }
    // The last "@" ends the credentials, so a password may hold "@".
    if (const std::size_t at = hostPart.rfind('@'); at != std::string_view::npos) {
        const std::string_view credentials = hostPart.substr(0, at);
        hostPart = hostPart.substr(at + 1);
        const std::size_t colon = credentials.find(':');
        // Without a colon the count is npos and all of the credentials become the user.
        // "u:p:q@h:21/d/e" gives user "u", password "p:q", host "h", port "21" and folder "d/e".
        parts.user = credentials.substr(0, colon);
        if (colon != std::string_view::npos) parts.password = credentials.substr(colon + 1);
    }
    const std::size_t colon = hostPart.find(':');
    parts.host = hostPart.substr(0, colon);
    if (colon != std::string_view::npos) parts.port = hostPart.substr(colon + 1);
    return parts;
}

void ParseFtpAddress(std::string_view address, std::string& host, std::string& folder, std::string& port,
                     std::string& user, std::string& password)
{
    // The parts are complete copies before the first output is assigned, so the address may be a
    // view of one of the output strings.
    FtpAddressParts parts = ParseFtpAddress(address);
    host = std::move(parts.host);
    folder = std::move(parts.folder);
    port = std::move(parts.port);
    user = std::move(parts.user);
    password = std::move(parts.password);
}
