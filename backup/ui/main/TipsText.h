/*
 * Holds the tips as one block of text and splits a single line of it into help topic and tip. The
 * block has to be cut at its line breaks first, as the parser takes one line and does not look for
 * breaks. No break follows the last tip, so cutting yields no empty tip at the end. That last tip
 * tells the reader that all have been seen, so new tips belong before it. A topic may stand on
 * several lines, so it cannot serve as a key for a tip.
 */
#pragma once

// The program tips: one tip a line, a line starting with "/" naming its help
// topic before the first blank.

#include <string>

// One tip after the split. The topic keeps its leading slash, as in "/files/about.html", and the
// blank that ended it belongs to neither part. An empty topic is the normal case for tips without
// a help page, so code that opens help has to test for it first.
struct TTipLine {
    std::string topic;  // empty: no help topic
    std::string text;
};

// "/files/about.html The About box" gives the topic "/files/about.html" and the text "The About
// box". A line that does not start with a slash, or has no blank, comes back whole as text, and an
// empty line gives two empty strings. Only the first blank is dropped: a second one would stay at
// the front of the text, and a line ending right after its first blank gives a topic with empty
// text. A tip without a topic must therefore not begin with a slash, or its first word would be
// taken as the topic.
inline TTipLine ParseTipLine(const std::string& line)
{
    if (line.empty() || line.front() != '/') return {{}, line};
    const std::string::size_type blank = line.find(' ');
    if (blank == std::string::npos) return {{}, line};  // no topic without its blank
    return {line.substr(0, blank), line.substr(blank + 1)};
}

// The tips of the window's design, translated with it by lines.
inline constexpr const char* kTipsText =
    "/files/contents.html A Vellumkeep task holds everything one backup needs: the source folders, the destination, the filters, the schedule and what to do when it runs.\n"
    "/files/quickstart.html New to Vellumkeep? The quick start shows the few steps from a new task to the first backup.\n"
    "/files/taskgroups.html You can organize Vellumkeep tasks by category in task groups.\n"
    "/files/tasklist.html The Vellumkeep task list shows when each task ran last and when it runs next; click a column header to sort by it.\n"
    "/files/taskproperties.html Double-click a task in Vellumkeep to start it; to change its properties, select it and press Alt+Enter.\n"
    "/files/task.source.html A Vellumkeep task can back up several source folders at once.\n"
    "/files/task.destination.html Vellumkeep can store your backup in a local folder, on another drive or on an FTP server.\n"
    "/files/task.filefilter.html With file filters Vellumkeep copies only the files you want, or leaves out the ones you do not need.\n"
    "/files/filefilter.html Vellumkeep's filters take wildcards, sizes and dates.\n"
    "/files/task.schedule.html Vellumkeep can run a task every day, every week, at startup or when a drive is plugged in.\n"
    "/files/scheduleprop.html Scheduled Vellumkeep tasks handed to the system scheduler run as systemd timers of your user; while nobody is logged in they run only if lingering is on for you (loginctl enable-linger).\n"
    "/files/task.additionaloptions.html Vellumkeep can compress and encrypt your backups; see the task's additional options.\n"
    "/files/task.name.html Give every Vellumkeep task a name that says what it backs up.\n"
    "/files/logdisplay.html The Vellumkeep log shows every step of the selected task; right-click it to search, save or copy it.\n"
    "/files/preferences.html The Vellumkeep preferences hold the settings shared by all tasks.\n"
    "/files/preferences.startup.html Vellumkeep can start with your session and wait in the notification area.\n"
    "/files/preferences.language.html Vellumkeep speaks several languages; choose yours in the preferences.\n"
    "/files/preferences.protection.html Protect Vellumkeep's settings with a password so that nobody changes your tasks.\n"
    "/files/shortcut.html A Vellumkeep task shortcut on your desktop starts the task with a double-click.\n"
    "/files/commandlineoptions.html Vellumkeep takes command line switches to run tasks from scripts.\n"
    "/files/tooltips.html These Vellumkeep tips can be hidden with the small button on their right.\n"
    "/files/about.html The About box tells which Vellumkeep version you run.\n"
    "/files/logdisplay.html You can change the colours and the font of the Vellumkeep log in the preferences.\n"
    "/files/taskgroups.html Start, pause or stop all Vellumkeep tasks of a group with one command.\n"
    "/files/task.schedule.html Vellumkeep can wait for the computer to be idle before a scheduled task runs.\n"
    "Vellumkeep keeps running in the notification area when you close its window; use Exit in the tray menu to end it.\n"
    "Press F3 in the Vellumkeep log to repeat the last search.\n"
    "Vellumkeep shows a balloon at the tray icon when a task finishes, if the task asks for it.\n"
    "Pause all Vellumkeep tasks at once with Global Suspend, from the Tools menu or the tray icon.\n"
    "Vellumkeep can copy only the files that changed since the last backup.\n"
    "A Vellumkeep task can keep older versions of changed files in the destination.\n"
    "Vellumkeep can send you an e-mail when a task fails.\n"
    "Use Disable Scheduler in the Vellumkeep Tools menu to stop all scheduled runs for a while.\n"
    "Vellumkeep can synchronize two folders so that both hold the newest files.\n"
    "Drag a Vellumkeep task onto a group in the tree to move it there.\n"
    "Vellumkeep can run a program before and after a task, for example to stop a database.\n"
    "Duplicate a Vellumkeep task to make a similar one quickly.\n"
    "The Vellumkeep Decrypt Wizard restores files from an encrypted backup.\n"
    "Set a hot key in Vellumkeep's preferences to bring its window back from anywhere.\n"
    "Last Tip: You have seen all the tips. You can now read them again from the beginning.";
