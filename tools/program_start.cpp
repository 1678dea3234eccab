// SPDX-License-Identifier: MIT
// The start of every program, and standard output checked as the last step
// of the teardown.
#include "tools/program_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/privilege.h"
#include "util/say.h"
#include "util/shutdown.h"

namespace {

bool stdout_closed_at_start = false;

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

int close_stdout(int status, bool from_signal) {
  if (from_signal) return status;  // nothing more reaches it
  errno = 0;
  bool failed = std::ferror(stdout) != 0;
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
  if (!failed) return status;
  say(std::string("standard output: ") + (error ? std::strerror(error) : "write error"));
  return 1;
}

}  // namespace

void start_program(const char* program) {
  set_program_name(program);
  stdout_closed_at_start = fill_standard_descriptors();
  privilege_lower_at_start();
  shutdown_register(Teardown::output, close_stdout);
}

bool stdout_lost() { return stdout_closed_at_start || std::ferror(stdout) != 0; }
