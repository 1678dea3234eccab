// SPDX-License-Identifier: MIT
// Small text files of settings and state, read whole and changed under a
// lock on the file: read, changed and renamed over.
#include "util/small_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/text.h"

namespace {

// What a temporary file beside the file is called: NAME.plltune-XXXXXX,
// a pattern of plltune's own, so that one left by a run that was killed is
// known for what it is and removed at the next write.
const char* const temporary_mark = ".plltune-";

std::string read_opened(int fd, const std::string& path, const SmallFile& kind, std::string* text) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return shown(path, 200) + ": not a regular file";
  if (st.st_size > kind.largest) {
    return shown(path, 200) + ": " + std::to_string(st.st_size) + " bytes: too large for " + kind.name;
  }
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text->size() + static_cast<size_t>(n) > static_cast<size_t>(kind.largest)) {
      return shown(path, 200) + ": " + std::strerror(n < 0 ? errno : EFBIG);
    }
    text->append(buffer, static_cast<size_t>(n));
  }
  return "";
}

// The temporary files of runs that ended between writing one and renaming
// it: only ever called under the file's lock, when no other run can be
// writing one.
void remove_stale(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + temporary_mark;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st {};
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      unlinkat(dirfd(d), e->d_name, 0);
    }
  }
  closedir(d);
}

// Writes text in the place of the file at path, whose status was: a
// temporary file beside it with the file's owner, group and mode, synced,
// then renamed over it.
std::string write_over(const std::string& path, const struct stat& st, const std::string& text) {
  std::string temporary = path + temporary_mark + "XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) return shown(path, 200) + ": cannot write beside it: " + std::strerror(errno);
  // The owner and group as they were: a run under sudo leaves the file the
  // user's. Only root may give a file away; anyone else's run keeps its own.
  if (fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM) {
    int error = errno;
    close(fd);
    unlink(temporary.c_str());
    return shown(path, 200) + ": not written: " + std::strerror(error);
  }
  bool written = fchmod(fd, st.st_mode & 07777) == 0;
  for (size_t at = 0; written && at < text.size();) {
    ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    at += n > 0 ? static_cast<size_t>(n) : 0;
  }
  written = written && fsync(fd) == 0;
  int error = errno;
  written = close(fd) == 0 && written;
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    error = written ? errno : error;
    unlink(temporary.c_str());
    return shown(path, 200) + ": not written: " + std::strerror(error);
  }
  return "";
}

}  // namespace

int make_small_file(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? 0 : -errno;
  close(fd);
  return 1;
}

std::string read_small_file(const std::string& path, const SmallFile& kind, std::string* text, bool* found) {
  *found = false;
  // Not blocking on a FIFO's open; what it is, asked of what was opened.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? "" : shown(path, 200) + ": " + std::strerror(errno);
  std::string error = read_opened(fd, path, kind, text);
  close(fd);
  *found = error.empty();
  return error;
}

std::string change_small_file(const std::string& path, const SmallFile& kind, const FileChange& change,
                              bool* refused) {
  *refused = true;
  // A link (a dotfiles repository's) stays a link: what it points to is
  // written, its temporary file beside it.
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return shown(path, 200) + ": " + std::strerror(errno);
  std::string target = real;
  std::free(real);
  // The read, the change and the rename under one lock, so that two runs
  // changing it at once both keep their changes. The lock is on the file
  // itself: a run that waited for it finds the file renamed over the one it
  // locked, and takes the lock of the new one.
  for (int tries = 0;; ++tries) {
    int fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return shown(path, 200) + ": " + std::strerror(errno);
    int locked;
    while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat held {}, now {};
    if (locked != 0 || fstat(fd, &held) != 0) {
      int error = errno;
      close(fd);
      return shown(path, 200) + ": cannot lock it: " + std::strerror(error);
    }
    if (stat(target.c_str(), &now) != 0 || now.st_ino != held.st_ino || now.st_dev != held.st_dev) {
      close(fd);
      if (tries < 100) continue;
      return shown(path, 200) + ": replaced by another program while being written";
    }
    std::string text, changed;
    std::string error = read_opened(fd, path, kind, &text);
    // Root may write any file: a file that says it is read-only is not
    // written for anyone.
    if (error.empty() && ((held.st_mode & 0222) == 0 || faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)) {
      error = shown(path, 200) + " is read-only: nothing written";
    }
    if (error.empty()) error = change(text, &changed);
    if (error.empty()) {
      *refused = false;
      remove_stale(target);
      error = write_over(target, held, changed);
    }
    close(fd);  // the lock given up with it, after the rename
    return error;
  }
}

