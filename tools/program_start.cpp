// SPDX-License-Identifier: MIT
// The start of every program, and standard output checked as the last step
// of the teardown.
#include "tools/program_start.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/privilege.h"
#include "util/say.h"
#include "util/shutdown.h"
#include "util/context.h"

namespace {

bool stdout_closed_at_start = false;
int lost_errno = 0;  // why a write to standard output failed, as seen right after it
bool reader_gone = false;  // the pipe's reader went away, or the terminal hung up

// Opens each closed standard descriptor on /dev/null, lowest first, so that
// open() hands out exactly that number. true when standard output was one.
bool fill_standard_descriptors() {
  bool stdout_closed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) stdout_closed = true;
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null != fd) _exit(127);  // nothing safe to write to
  }
  return stdout_closed;
}

// An errno that a failed write to standard output leaves.
bool write_error(int error) {
  return error == EPIPE || error == ENOSPC || error == EIO || error == EBADF || error == EFBIG || error == EDQUOT;
}

int close_stdout(BusContext*, int status, bool from_signal) {
  if (from_signal) return status;  // nothing more reaches it
  // Output is line-buffered: a write that failed did so at its line, and
  // its errno is still here unless something failed since.
  int last = errno;
  errno = 0;
  bool failed = std::ferror(stdout) != 0;
  if (failed && lost_errno == 0 && write_error(last)) lost_errno = last;
  if (std::fflush(stdout) != 0) failed = true;
  int error = errno;
  if (std::fclose(stdout) != 0) {
    failed = true;
    if (error == 0) error = errno;
  }
  if (stdout_closed_at_start) {
    failed = true;
    error = EBADF;
  }
  if (reader_gone) {
    failed = true;
    if (error == 0) error = EPIPE;
  }
  if (error == 0) error = lost_errno;
  if (!failed) return status;
  // A reader that went away, as head does, is no error to tell: the run
  // ends quietly, its status saying that not everything was read.
  if (error == EPIPE) return 1;
  say(std::string("standard output: ") + (error ? std::strerror(error) : "write error"));
  return 1;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// A sanitizer build: LeakSanitizer cannot stop a set-uid process's threads
// to look at its heap, and would end every such run with an error of its own.
extern "C" int __lsan_is_turned_off() { return privilege_set_uid() ? 1 : 0; }
#endif

void start_program(const char* program) {
  set_program_name(program);
  stdout_closed_at_start = fill_standard_descriptors();
  privilege_lower_at_start();
  // Line by line, to a file or a pipe too: a signal that ends the run then
  // finds no line half-kept in the buffer (flushing it from a handler would
  // not be safe).
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  shutdown_register(context_process(), Teardown::output, close_stdout);  // the run's own, no bus's
  shutdown_take_signals();  // the program owns its signals; the libraries never take them
}

bool stdout_lost() {
  int error = errno;  // the failed write's, when asked right after it
  if (!stdout_closed_at_start && !reader_gone && std::ferror(stdout) == 0) return false;
  if (lost_errno == 0) lost_errno = error;
  return true;
}

bool wait_while_read(int milliseconds) {
  timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int left = milliseconds; left > 0;) {
    // No event asked: only an error (a pipe without a reader) or a hangup
    // wakes it; a file or a terminal in use lets the time run out.
    pollfd p = {STDOUT_FILENO, 0, 0};
    int r = poll(&p, 1, left);
    if (r > 0 && (p.revents & (POLLERR | POLLHUP)) != 0) {
      reader_gone = true;
      return false;
    }
    if (r == 0 || (r < 0 && errno != EINTR)) break;
    if (r > 0 && (p.revents & POLLNVAL) != 0) break;
    clock_gettime(CLOCK_MONOTONIC, &now);
    left = milliseconds - static_cast<int>((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
  }
  return true;
}
