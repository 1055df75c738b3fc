/*
 * Error and status texts the serve command writes to standard error, each ending in a newline;
 * kCannotListen and kNoSessionFile are printf formats taking one and two %s arguments.
 */
#pragma once

namespace vellum::serve_messages {

inline constexpr const char* kFolderTaken =
    "vellum-backup: another process has this data folder open (the window, --stdio or serve); serve needs to be "
    "its owner: close that one first, or use its window\n";
inline constexpr const char* kCannotListen = "vellum-backup: %s\n";
inline constexpr const char* kNoSessionFile = "vellum-backup: cannot write %s: %s\n";
inline constexpr const char* kNoBrowser = "vellum-backup: no browser could be opened; open the address above\n";
// Printed after the first interrupt, before the server stops; a second interrupt ends the process
// with status 130.
inline constexpr const char* kStopping =
    "vellum-backup: stopping; commands the page started finish first (Ctrl+C again ends at once)\n";
inline constexpr const char* kNotInThisBuild = "vellum-backup: serve is not part of this system's build\n";

}  // namespace vellum::serve_messages
