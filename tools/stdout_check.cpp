// Standard output checked as the last step of the teardown.
#include "tools/stdout_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/shutdown.h"

namespace {

const char* program_name = "";

int close_stdout(int status, bool from_signal) {
  if (from_signal) return status;  // nothing more reaches it
  // A write that failed earlier left no errno behind: a closed output tells
  // itself (asked before it is closed here), any other is a plain write error.
  bool closed = fcntl(STDOUT_FILENO, F_GETFL) < 0 && errno == EBADF;
  errno = 0;
  bool failed = std::ferror(stdout) != 0;
  if (std::fflush(stdout) != 0) failed = true;
  int error = errno;
  if (std::fclose(stdout) != 0) {
    failed = true;
    if (error == 0) error = errno;
  }
  if (!failed) return status;
  if (closed) error = EBADF;
  std::fprintf(stderr, "%s: standard output: %s\n", program_name, error ? std::strerror(error) : "write error");
  return 1;
}

}  // namespace

void check_stdout_at_exit(const char* program) {
  program_name = program;
  shutdown_register(Teardown::output, close_stdout);
}

bool stdout_lost() { return std::ferror(stdout) != 0; }
