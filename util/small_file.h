// SPDX-License-Identifier: MIT
// Small text files of settings and state (the tuner file, the bench's
// state): read whole, and changed only under a lock on the file, so that
// changes made at once by several programs are all kept.
#ifndef PLLTUNE_UTIL_SMALL_FILE_H
#define PLLTUNE_UTIL_SMALL_FILE_H

#include <sys/types.h>

#include <functional>
#include <string>

// What a kind of file is: its name in messages ("a tuner file") and the
// largest it may be.
struct SmallFile {
  const char* name;
  off_t largest;
};

// The file's text read: "" (found, or not there: false in found), or why
// it cannot be read (no regular file: a device, a FIFO, a folder; too
// large; an error reading).
std::string read_small_file(const std::string& path, const SmallFile& kind, std::string* text, bool* found);

// An empty file made at path where there is none (its folder must be
// there), for a change to fill: 1 made, 0 there already, or a negative
// errno. A link there is not followed.
int make_small_file(const std::string& path);

// A change of a file's text: "" and the new text, or what is wrong.
using FileChange = std::function<std::string(const std::string& text, std::string* changed)>;
// The file at path (a link's target, where it is one) read, changed and
// replaced, under an exclusive lock on the file, so that changes made at
// once by several programs are all kept: the new text written to a
// temporary file beside it with the file's owner, group and mode, synced,
// and renamed over it, so that a reader finds the old file or the new one
// and never half of one. A file that says it is read-only is refused, and
// temporary files that a killed run left beside it are removed. "" or what
// is wrong; refused tells whether nothing was tried (the file, or the
// change, refused) or the write failed.
std::string change_small_file(const std::string& path, const SmallFile& kind, const FileChange& change, bool* refused);

#endif
