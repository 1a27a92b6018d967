#include <gtest/gtest.h>

#include "backup/model/UtilsFtpPath.h"

TEST(UtilsFtpPath, PathForms)
{
    EXPECT_EQ(BackslashToSlash("a\\b\\c"), "a/b/c");
    EXPECT_EQ(ToFtpPath("  backup\\daily\\files  "), "/backup/daily/files");
    EXPECT_EQ(ToFtpFolder("  backup\\daily\\files  "), "/backup/daily/files/");
    EXPECT_EQ(ToFtpPath("/already"), "/already");
    EXPECT_EQ(ToFtpPath("   "), "");
    EXPECT_EQ(ToFtpFolder(""), "");
    EXPECT_EQ(ToFtpFolder("/a/"), "/a/");

    EXPECT_EQ(IncludeTrailingSlash(" a "), " a /");
    EXPECT_EQ(IncludeTrailingSlash("a/"), "a/");
    EXPECT_EQ(IncludeTrailingSlash("  "), "");
    EXPECT_EQ(ExcludeTrailingSlash("a//"), "a/");
    EXPECT_EQ(ExcludeTrailingSlash("a"), "a");
    EXPECT_EQ(ExcludeTrailingSlash(""), "");
}

TEST(UtilsFtpPath, Extractors)
{
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
        const char* ext;
        const char* noExt;
    } cases[] = {
        {"/backup/archive.tar.gz", "/backup/", "archive.tar.gz", ".gz", "archive.tar"},
        {"/backup/README", "/backup/", "README", "", "README"},
        {"/backup/.profile", "/backup/", ".profile", ".profile", ""},
        {"a.dir/file", "a.dir/", "file", "", "file"},
        {"mixed\\sub/name.txt", "mixed/sub/", "name.txt", ".txt", "name"},
        {"host:name.txt", "host:", "name.txt", ".txt", "name"},
        {"plain.txt", "", "plain.txt", ".txt", "plain"},
        {"/dir/", "/dir/", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FtpExtractFilePath(c.path), c.folder) << c.path;
        EXPECT_EQ(FtpExtractFileName(c.path), c.name) << c.path;
        EXPECT_EQ(FtpExtractFileExt(c.path), c.ext) << c.path;
        EXPECT_EQ(FtpExtractFileNameNoExt(c.path), c.noExt) << c.path;
    }
}

TEST(UtilsFtpPath, AddFtpScheme)
{
    EXPECT_EQ(AddFtpScheme("host/dir"), "ftp://host/dir");
    EXPECT_EQ(AddFtpScheme("FTP://host"), "FTP://host");
    EXPECT_EQ(AddFtpScheme("Ftp://host"), "Ftp://host");
}

TEST(UtilsFtpPath, ParseFtpAddress)
{
    struct Case {
        const char* address;
        FtpAddressParts parts;  // host, folder, port, user, password
    } cases[] = {
        {"ftp://ann:secret@ftp.example.org:2121/backup/daily", {"ftp.example.org", "backup/daily", "2121", "ann", "secret"}},
        {"FTP://ftp.example.org", {"ftp.example.org", "", "", "", ""}},
        {"ftp.example.org:21", {"ftp.example.org", "", "21", "", ""}},
        {"ann@ftp.example.org", {"ftp.example.org", "", "", "ann", ""}},
        {"ftp.example.org", {"ftp.example.org", "", "", "", ""}},
        {"ann:@host/", {"host", "", "", "ann", ""}},
        {"ann:p@ss@host:21/x", {"host", "x", "21", "ann", "p@ss"}},  // the last "@" ends the credentials
        {"host/a:b@c/d", {"host", "a:b@c/d", "", "", ""}},  // only the part before the first "/" holds credentials
        // "ftp://" further on is part of the folder, not a scheme to strip.
        {"host/old/ftp://x", {"host", "old/ftp://x", "", "", ""}},
        {"", {"", "", "", "", ""}},
    };
    for (const auto& c : cases) {
        const FtpAddressParts p = ParseFtpAddress(c.address);
        EXPECT_EQ(p.host, c.parts.host) << c.address;
        EXPECT_EQ(p.folder, c.parts.folder) << c.address;
        EXPECT_EQ(p.port, c.parts.port) << c.address;
        EXPECT_EQ(p.user, c.parts.user) << c.address;
        EXPECT_EQ(p.password, c.parts.password) << c.address;
    }

    std::string host = "x", folder = "x", port = "x", user = "x", password = "x";
    ParseFtpAddress("h", host, folder, port, user, password);
    EXPECT_EQ(host, "h");
    EXPECT_EQ(folder + port + user + password, "");  // every output is emptied first
}
