#pragma once

// The last step of every copy put in place: a whole copy lying under a
// temporary name takes its own name. One place holds the order (the
// caller's check and record first, then the look at the name, then the
// rename) and one answer for each way it can end, so that every road that
// places a copy ends the same way.

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace platform::files {

// What lay under the name when the store was decided. A store never puts
// its copy over anything else: a file that took a free name, or changed
// under a taken one, since the decision was made is left as it is.
struct SeenTarget {
    enum class Kind {
        Anything,  // nothing was decided: the copy replaces what is there (the run's own files)
        Nothing,   // the name was free
        File,      // this file was there (what is known of it; 0 for what is not)
    };
    Kind kind = Kind::Anything;
    std::int64_t size = 0;
    std::int64_t writeTime = 0;  // nanoseconds since 1970, compared to 100 ns; 0: not known
    std::uint64_t device = 0, inode = 0;

    static SeenTarget anything() { return {}; }
    static SeenTarget nothing() { return {Kind::Nothing}; }
    static SeenTarget file(std::int64_t size, std::int64_t writeTime, std::uint64_t device = 0,
                           std::uint64_t inode = 0)
    {
        return {Kind::File, size, writeTime, device, inode};
    }
    // Whether `now` (what lies under the name now) is what was seen there.
    bool stillThere(const struct stat& now) const;
};

// What the caller does around the rename.
struct NameHooks {
    // Runs once the whole copy lies under its temporary name, just before
    // anything else: the source checked, the intent recorded. False: the
    // copy does not take its name.
    std::function<bool(const std::string& temporary)> before;
    // Runs where `before` answered true and the copy then did not take its
    // name, before the caller removes the temporary: whoever recorded that
    // name withdraws it, so that a temporary gone never reads as a copy that
    // took its name.
    std::function<void()> notNamed;
};

// Answers besides 0 and errno values.
inline constexpr int kNameRefused = ECANCELED;  // `before` answered false
inline constexpr int kNameTaken = EEXIST;       // another file than the one seen lies under the name

// Gives the whole copy `temporary` (in `fromFolder`) the name `name` (in
// `toFolder`, the same file system), after `hooks.before`, only where what
// lies under the name is what `seen` says: the name free is taken without
// replacing, the seen file is replaced (so is one that holds the copy's own
// size and time already). 0; kNameRefused; kNameTaken (left
// as it is); else the errno of the step that failed. Whatever the answer,
// the temporary is the caller's to remove where it did not take the name.
int takeName(int fromFolder, const std::string& temporary, int toFolder, const std::string& name,
             const SeenTarget& seen, const NameHooks& hooks = {});

}  // namespace platform::files
