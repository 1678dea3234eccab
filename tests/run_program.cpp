// SPDX-License-Identifier: MIT
// Starting a program for a test: its environment, output, status and a
// scratch directory.
#include "run_program.h"

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Runs a program in a child process and hands back what it printed and how it ended. Both runners
// first check IIC_PORT and throw before forking if the port is not acceptable, then build the
// child's environment and exec in the child. run_program collects output and errors through two
// pipes until both close, enough lines have come or time runs out; run_on_terminal types keys into
// a pseudo-terminal and compares its modes before and after. The remaining helpers prepare scratch
// directories and fake device variables, or pick apart what a run left behind.
extern char** environ;

namespace {

// Variables of the test's own process are passed on unless options.env gives the same name. Any
// IIC_ or FAKEDEV_ variable from outside is dropped, so a developer's shell cannot steer a run;
// one reaches the program through options.env alone.
std::vector<std::string> child_environment(const ProgramOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // The "=" is part of the comparison, so that a given PATHX=1 does not displace an inherited
    // PATH.
    bool given = std::any_of(options.env.begin(), options.env.end(),
                             [&](const std::string& o) { return o.rfind(name + "=", 0) == 0; });
    if (given || name.rfind("IIC_", 0) == 0 || name.rfind("FAKEDEV_", 0) == 0) continue;
    env.push_back(entry);
  }
  for (const std::string& e : options.env) env.push_back(e);
  return env;
}

// The first match wins. A variable that is absent and one set to nothing both give "", so callers
// cannot tell them apart.
std::string variable(const std::vector<std::string>& env, const std::string& name) {
  for (const std::string& e : env) {
    if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
  }
  return "";
}

// The bench, a path the fake device layer serves, a pseudo-terminal, a
// file in a scratch directory, or an FTDI cable inside a umockdev testbed
// (which shows the program its devices only): nothing that reaches a real
// port.
bool sets_safe_port_backend(const std::vector<std::string>& env) {
  std::string port = variable(env, "IIC_PORT");
  if (port.rfind("sim", 0) == 0) return true;
  // This looks at the test's own environment, not at env: the child inherits UMOCKDEV_DIR through
  // child_environment.
  if (port.rfind("ftdi:", 0) == 0) return std::getenv("UMOCKDEV_DIR") != nullptr;
  if (port.empty() || port[0] != '/') return false;
  // Whatever follows the first comma is not part of the path: "/dev/pts/4,x" is judged as
  // "/dev/pts/4".
  std::string device = port.substr(0, port.find(','));
  return device == variable(env, "FAKEDEV_PATH") || device.rfind("/dev/pts/", 0) == 0 ||
         device.rfind(scratch_prefix, 0) == 0;
}

// In the child: the program with its arguments and environment.
[[noreturn]] void exec_program(std::vector<std::string>& argv, std::vector<std::string>& env) {
  // The pointers refer into argv and env themselves, which therefore must stay unchanged until the
  // exec. Both arrays need the closing null pointer.
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<char*> cenv;
  for (std::string& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  execvpe(cargv[0], cargv.data(), cenv.data());
  // Reached only when the exec failed. _exit skips the exit handlers and stdio buffers copied from
  // the test process, which would otherwise run or be flushed twice.
  _exit(127);
}

}  // namespace

ProgramRun run_program(const std::string& path, const ProgramOptions& options) {
  std::string port = variable(options.env, "IIC_PORT");
  // Direct port I/O only as the user nobody, whom the kernel refuses it.
  bool direct = port.empty() || port == "io" || port.rfind("io:", 0) == 0;
  // Direct access needs unprivileged or other_tool; every other value must pass
  // sets_safe_port_backend. With IIC_PORT unset and neither flag given, the run is refused here,
  // before anything is started.
  if (direct ? !options.unprivileged && !options.other_tool : !sets_safe_port_backend(options.env)) {
    throw std::logic_error("a program run by a test must be given IIC_PORT=sim... or a fake device");
  }
  std::vector<std::string> argv;
  if (options.unprivileged) {
    // The "--" ends setpriv's own options, so the program's arguments are not taken for them.
    // setpriv then execs the program in the same process, so pid and exit status are the
    // program's.
    argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
  }
  argv.push_back(path);
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env = child_environment(options);

  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the program. The copies dup2 makes on
  // descriptors 1 and 2 do not carry the flag and survive the exec.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // A run a test ends with SIGQUIT leaves no core file behind.
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // Standard input first: the descriptors opened for it must not land on
    // a standard output that is to stay closed.
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    if (options.stderr_closed) {
      close(STDERR_FILENO);
    } else {
      dup2(err_pipe[1], STDERR_FILENO);
    }
    if (options.stdout_to == "closed") {
      close(STDOUT_FILENO);
    } else if (!options.stdout_to.empty()) {
      // With standard error closed, this open may return descriptor 2. Close-on-exec closes it
      // again at the exec, so the program still finds standard error closed. Status 126 tells a
      // failed redirection from a failed exec, 127.
      int fd = open(options.stdout_to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
    } else {
      dup2(out_pipe[1], STDOUT_FILENO);
    }
    exec_program(argv, env);
  }
  // The parent must give up its write ends, or the reads below would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);

  ProgramRun run;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.time_limit);
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Once stopped is set this stays false, so stop_signal is sent once. A single read may bring
    // several lines, so out can hold more than stop_after_lines.
    bool enough_lines = !run.stopped && options.stop_after_lines > 0 &&
                        static_cast<size_t>(std::count(run.out.begin(), run.out.end(), '\n')) >=
                            options.stop_after_lines;
    if (left.count() <= 0 || enough_lines) {
      kill(pid, enough_lines ? options.stop_signal : SIGKILL);
      run.stopped = true;
      // With read_after_stop the loop goes on until the program closes its pipes; if it ignores
      // the signal, the deadline still ends it with SIGKILL.
      if (!enough_lines || !options.read_after_stop) break;
    }
    // poll skips a negative descriptor and reports no events for it, so a closed stream needs no
    // case of its own below.
    pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 200))) < 0) continue;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? run.out : run.err).append(buf, static_cast<size_t>(n));
      } else {
        (i == 0 ? out_open : err_open) = false;
      }
    }
    if (options.reader_leaves && out_open && run.out.find('\n') != std::string::npos) {
      close(out_pipe[0]);  // as head -n 1 does once it has its line
      // The -1 keeps the close after the loop from closing the same number twice. Standard error
      // is still read to its end.
      out_pipe[0] = -1;
      out_open = false;
    }
  }
  if (out_pipe[0] >= 0) close(out_pipe[0]);
  close(err_pipe[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  run.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  return run;
}

namespace {

// Reads what the terminal has for up to ms milliseconds; false once the
// program has closed it.
bool drain_terminal(int master, std::string* out, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd fd = {master, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return false;  // EIO: no process has the terminal open any more
    out->append(buf, static_cast<size_t>(n));
  }
}

// Of the control characters only VMIN and VTIME are compared; a change to another one goes
// unnoticed.
bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

}  // namespace

// Of the options only args and env count here; time_limit and the stop and redirection settings
// have no effect.
TerminalRun run_on_terminal(const std::string& path, const ProgramOptions& options,
                            const std::vector<std::string>& keys) {
  if (!sets_safe_port_backend(options.env)) {
    throw std::logic_error("a program run by a test must be given IIC_PORT=sim... or a fake device");
  }
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
  termios before{};
  // Taken before the fork, so the program cannot have touched the modes yet.
  tcgetattr(slave, &before);
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env = child_environment(options);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // A process can take a controlling terminal only as leader of a session that has none, so
    // setsid has to come before TIOCSCTTY.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
    close(master);
    close(slave);
    exec_program(argv, env);
  }
  // Only the program holds the terminal now: its end shows as EIO on the
  // master. The modes are read again through the terminal's name.
  std::string name = ptsname(master);
  close(slave);
  TerminalRun run;
  bool open = drain_terminal(master, &run.out, 300);
  for (const std::string& k : keys) {
    if (!open) break;
    if (write(master, k.data(), k.size()) < 0) break;
    open = drain_terminal(master, &run.out, 150);
  }
  // Up to 50 rounds of 200 ms, so about 10 seconds to finish after the last key; then SIGKILL,
  // which shows as status -1 and signal 9.
  for (int waited = 0; open && waited < 50; ++waited) open = drain_terminal(master, &run.out, 200);
  if (open) kill(pid, SIGKILL);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  run.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  termios after{};
  // The master must still be open, as the terminal disappears with it. O_NOCTTY keeps the test
  // process from acquiring it as its controlling terminal, and the :: is needed because the local
  // bool hides open.
  slave = ::open(name.c_str(), O_RDWR | O_NOCTTY);
  run.modes_restored = slave >= 0 && tcgetattr(slave, &after) == 0 && same_modes(before, after);
  if (slave >= 0) close(slave);
  close(master);
  return run;
}

ProgramRun run_unprivileged(const std::string& path, const std::vector<std::string>& env) {
  ScratchDir dir;
  // mkdtemp makes the directory for its owner alone; nobody needs search permission to reach the
  // copy.
  chmod(dir.path().c_str(), 0755);
  std::string copy = dir.file(path.substr(path.rfind('/') + 1));
  std::filesystem::copy_file(path, copy);
  chmod(copy.c_str(), 0755);
  ProgramOptions options;
  options.unprivileged = true;
  options.env = env;
  return run_program(copy, options);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Keeps the lines beginning with "S " and ends each with a newline, even if the transcript's last
// line had none.
std::string bus_lines(const std::string& transcript) {
  std::istringstream in(transcript);
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.rfind("S ", 0) == 0) out += line + "\n";
  }
  return out;
}

ScratchDir::ScratchDir() {
  std::string pattern = std::string(scratch_prefix) + "XXXXXX";
  // mkdtemp replaces the six X's in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> fake_device_env(const std::string& path, const std::string& kind, const std::string& bench,
                                         const std::string& log, const std::string& trace) {
  // IIC_PORT and FAKEDEV_PATH get the same path, which is what lets sets_safe_port_backend accept
  // the device.
  std::vector<std::string> env = {"IIC_PORT=" + path, "FAKEDEV_PATH=" + path, "FAKEDEV_KIND=" + kind,
                                  "FAKEDEV_BENCH=" + bench, std::string("LD_PRELOAD=") + FAKEDEV_LIBRARY,
                                  // A sanitizer's runtime would want to come first.
                                  "ASAN_OPTIONS=verify_asan_link_order=0"};
  if (!log.empty()) env.push_back("FAKEDEV_LOG=" + log);
  if (!trace.empty()) env.push_back("FAKEDEV_TRACE=" + trace);
  return env;
}
