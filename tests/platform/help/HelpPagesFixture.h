#pragma once

// A small help folder: a start page, an index, two topics with links inside,
// out of the folder and to the web, and a page lying outside the folder.

#include <filesystem>
#include <string>

#include "tests/support/TestEnvironment.h"

namespace helptest {

inline std::string page(const std::string& title, const std::string& body = {})
{
    return "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1>" + body + "</body></html>";
}

struct HelpPages {
    HelpPages()
    {
        std::filesystem::create_directories(folder / "files");
        fwtest::writeFile(helpFile, page("Start", R"(<a href="files/a.html">A</a>)"));
        fwtest::writeFile(folder / "keywords.html", page("Index"));
        fwtest::writeFile(folder / "files/a.html",
                          page("Topic A", R"(<a href="b.html#end">B</a> <a href="../../outside.html">out</a> )"
                                          R"(<a href="https://www.example.org/x?y=1">web</a>)"));
        fwtest::writeFile(folder / "files/b.html", page("Topic B", R"(<p id="end">end</p>)"));
        fwtest::writeFile(dir / "outside.html", page("Outside"));
    }

    fwtest::TempDir dir;
    std::filesystem::path folder = dir / "help";
    std::filesystem::path helpFile = folder / "index.html";
};

}  // namespace helptest
