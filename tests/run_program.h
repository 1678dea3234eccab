// SPDX-License-Identifier: MIT
// Runs one of the programs as a process and collects what it printed.
#ifndef PLLTUNE_TESTS_RUN_PROGRAM_H
#define PLLTUNE_TESTS_RUN_PROGRAM_H

#include <string>
#include <vector>

struct ProgramRun {
  std::string out;
  std::string err;
  int status = -1;      // exit status, or -1 when ended by a signal
  int signal = 0;       // the signal that ended it, or 0
  bool stopped = false;  // ended by us after enough lines or at the time limit
};

struct ProgramOptions {
  std::vector<std::string> args;
  // Variables set for the program (NAME=VALUE). IIC_PORT must be among them
  // unless the program runs unprivileged: no test drives real ports as root.
  // A device path in IIC_PORT must be served by the fake device layer, or be
  // a pseudo-terminal or a file in a scratch directory: no test opens a real
  // device.
  std::vector<std::string> env;
  bool unprivileged = false;  // run as nobody through setpriv
  bool other_tool = false;    // not one of ours (found on PATH): it touches no port
  size_t stop_after_lines = 0;  // stop the program once this many lines are out
  int stop_signal = 9;          // how it is stopped then (SIGKILL)
  bool read_after_stop = false;  // after that signal, what it prints until it ends is read too
  std::string stdout_to = "";   // "" a pipe read here, "closed", or a file
  bool reader_leaves = false;   // the pipe's reader goes away after the first line, as head -n 1 does
  bool stderr_closed = false;   // standard error closed (run.err stays empty)
  double time_limit = 30;      // seconds
};

ProgramRun run_program(const std::string& path, const ProgramOptions& options);

// A program run on a pseudo-terminal: standard input, output and error are
// the terminal; keys are typed one string at a time, each once the program
// has had a moment to answer the one before.
struct TerminalRun {
  std::string out;  // all it wrote, escape sequences and all
  int status = -1;
  int signal = 0;
  bool modes_restored = false;  // the terminal's modes at the end as at the start
};
TerminalRun run_on_terminal(const std::string& path, const ProgramOptions& options,
                            const std::vector<std::string>& keys);

// Runs the program as the user nobody, with IIC_PORT unset (direct port
// I/O, which that user is refused) unless env sets it. A copy is run, so
// that nobody may run it wherever the build tree is.
ProgramRun run_unprivileged(const std::string& path, const std::vector<std::string>& env = {});

// A fresh directory of the test's own, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
constexpr const char* scratch_prefix = "/tmp/plltune-test-";

// The variables that preload the fake device layer and have it serve path
// as a tty or a ppdev port ("tty", "ppdev") on the bench given.
std::vector<std::string> fake_device_env(const std::string& path, const std::string& kind,
                                         const std::string& bench = "sim", const std::string& log = "",
                                         const std::string& trace = "");

// What the direct backend of a program says on standard error when the
// kernel refused every port: why (the reason depends on the kernel and the
// user), and what to do instead: becoming root only where root would be let
// in, and the devices of the adapter the program drives.
// The devices that hint names, as text only (nothing opens them).
constexpr const char* serial_hint = "/dev/ttyS0, /dev/ttyUSB0";  // the hint: set IIC_PORT to one of these
constexpr const char* parallel_hint = "/dev/parport0";           // the hint: set IIC_PORT to this

inline std::string refused_access_line(const std::string& program, const std::string& devices) {
  return program +
         ": direct port access refused \\(ioperm: (Operation not permitted: not root\\); run as root, or |"
         "Function not implemented: this kernel has no I/O-port access\\); )set IIC_PORT to the adapter's device "
         "\\(IIC_PORT=" + devices + "\\)\n";
}

// The whole content of a file ("" if there is none).
std::string read_file(const std::string& path);

// The bus lines of a transcript: its starts, bytes and stops, without what
// the bench's chips made of them or the count at the end.
std::string bus_lines(const std::string& transcript);

#endif
