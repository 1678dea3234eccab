// SPDX-License-Identifier: MIT
// What is found is what is left: however a run ends, the device is given
// back as it was found and the output files are finished; a run never writes
// where it must not. The fake device layer logs every call and raises a
// signal right after the K-th line change when asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

extern "C" const char* __asan_default_options() { return "verify_asan_link_order=0"; }

namespace {

using Lines = std::vector<std::string>;

Lines lines_of(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Lines last(const Lines& lines, size_t n) {
  return lines.size() < n ? lines : Lines(lines.end() - static_cast<long>(n), lines.end());
}

struct Backend {
  const char* name;
  const char* program;
  const char* kind;
  Lines given_back;  // the last calls on the device: everything as found
};

const Backend backends[] = {
    {"tty", TUNE5055, "tty",
     {"tcsetattr CLOCAL=0 CRTSCTS=1 HUPCL=0 IXON=1 IXOFF=1", "ioctl TIOCNXCL", "close DTR=1 RTS=1 OUT2=1"}},
    {"ppdev", TUNE5055_LPT, "ppdev",
     {"ioctl PPWDATA 0x00", "ioctl PPWCONTROL 0x0c", "ioctl PPRELEASE", "close control=0x0c data=0x00"}},
};

// Backends x ways to end: the end itself, or a signal after the K-th line
// change (the first one is the probe's; later ones fall inside bytes).
TEST(Teardown, EveryEndGivesTheDeviceBackAndFinishesTheFiles) {
  struct End {
    int signal;  // 0: the run ends by itself; -1: the K-th line change fails
    int after;   // line changes
  };
  const End ends[] = {{0, 0},       {-1, 60},     {SIGINT, 1},   {SIGTERM, 2},  {SIGHUP, 3},
                      {SIGQUIT, 5}, {SIGINT, 37}, {SIGTERM, 90}, {SIGHUP, 151}, {SIGQUIT, 233}};
  for (const Backend& b : backends) {
    for (const End& e : ends) {
      ScratchDir dir;
      std::string device = dir.file("dev0");
      std::ofstream(device).close();
      std::vector<std::string> env = fake_device_env(device, b.kind, "sim:lock=1", dir.file("log"));
      env.push_back("IIC_TRACE=" + dir.file("trace"));
      env.push_back("IIC_VCD=" + dir.file("vcd"));
      if (e.signal > 0) env.push_back("FAKEDEV_SIGNAL=" + std::to_string(e.signal) + "@" + std::to_string(e.after));
      if (e.signal < 0) env.push_back("FAKEDEV_FAIL_AT=" + std::to_string(e.after));
      ProgramRun run = run_program(b.program, {{}, env});
      std::string what = std::string(b.name) + " " + std::to_string(e.signal) + "@" + std::to_string(e.after);
      if (e.signal > 0) {
        EXPECT_EQ(run.signal, e.signal) << what << "\n" << run.err;
      } else if (e.signal < 0) {
        EXPECT_EQ(run.status, 1) << what;
        EXPECT_THAT(run.err, testing::EndsWith("Input/output error (was the adapter unplugged?)\n")) << what;
      } else {
        EXPECT_EQ(run.status, 0) << what << "\n" << run.err;
      }
      Lines log = lines_of(read_file(dir.file("log")));
      EXPECT_EQ(last(log, b.given_back.size()), b.given_back) << what;
      EXPECT_THAT(read_file(dir.file("trace")), testing::EndsWith(" port accesses\n")) << what;
      EXPECT_THAT(read_file(dir.file("vcd")), testing::MatchesRegex("(.|\n)*\n#[0-9]+\n")) << what;
    }
  }
}

// A reader that goes away (tune5055 | head -1) ends the run quietly with
// status 1, and the port given back all the same.
TEST(Teardown, AReaderThatGoesAwayEndsTheRunQuietly) {
  for (const Backend& b : backends) {
    ScratchDir dir;
    std::string device = dir.file("dev0");
    std::ofstream(device).close();
    std::vector<std::string> env = fake_device_env(device, b.kind, "sim:lock=never", dir.file("log"));
    env.push_back("IIC_TRACE=" + dir.file("trace"));
    ProgramRun run = run_program(
        "/bin/bash", {{"-c", std::string("\"") + b.program + "\" | head -n 1 >/dev/null; exit ${PIPESTATUS[0]}"},
                      env, false, true});
    EXPECT_EQ(run.status, 1) << b.name;
    EXPECT_EQ(run.err, "") << b.name;
    EXPECT_EQ(last(lines_of(read_file(dir.file("log"))), b.given_back.size()), b.given_back) << b.name;
    EXPECT_THAT(read_file(dir.file("trace")), testing::EndsWith(" port accesses\n")) << b.name;
  }
}

// A transcript FIFO whose reader quits: a write error too, not SIGPIPE.
TEST(Teardown, ATranscriptReaderThatGoesAwayIsAWriteError) {
  ScratchDir dir;
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ProgramRun run = run_program(
      "/bin/bash", {{"-c", "head -c 10 \"$0\" >/dev/null & sleep 0.3; IIC_TRACE=\"$0\" \"$1\" >/dev/null", fifo,
                     TUNE5055},
                    {"IIC_PORT=sim:lock=never"}, false, true});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tune5055: IIC_TRACE=" + fifo + ": Broken pipe\n");
}

// A pseudo-terminal has no modem lines: refused, and its exclusive mode is
// not left behind for the next user.
TEST(Teardown, ARefusedTtyIsNotLeftExclusive) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  ProgramRun run = run_program(TUNE5055, {{}, {std::string("IIC_PORT=") + name}});
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, testing::HasSubstr("a tty without modem lines"));
  int exclusive = -1;
  ASSERT_EQ(ioctl(slave, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  close(slave);
  close(master);
}

// plltune asks the device what it is on the descriptor it then uses: one
// open, and DTR and RTS untouched until the port is taken.
TEST(Teardown, PlltuneOpensATtyOnce) {
  ScratchDir dir;
  std::string device = dir.file("ttyUSB0");
  std::ofstream(device).close();
  ProgramRun run = run_program(
      PLLTUNE, {{"tune", "tsa5055", "1.6G", "-p", device}, fake_device_env(device, "tty", "sim", dir.file("log"))});
  EXPECT_EQ(run.status, 0) << run.err;
  Lines log = lines_of(read_file(dir.file("log")));
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(Lines(log.begin(), log.begin() + 4),
            (Lines{"open O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC", "tcgetattr", "ioctl TIOCEXCL",
                   "ioctl TIOCMGET -> 0x4126"}));
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("open ", 0) == 0; }), 1);
}

// A second run on a port another run holds is refused: one line, status 2.
TEST(Teardown, OneRunPerPort) {
  ScratchDir dir;
  std::string device = dir.file("ttyUSB0");
  std::ofstream(device).close();
  std::vector<std::string> env = fake_device_env(device, "tty", "sim:lock=never");
  ProgramOptions first{{}, env};
  first.stop_after_lines = 16;  // polling: it holds the port
  first.stop_signal = SIGTERM;
  // The second starts once the first polls.
  pid_t holder = fork();
  if (holder == 0) {
    run_program(TUNE5055, first);
    _exit(0);
  }
  // The first holds the device once its lock is taken (the fake device
  // layer puts it on the file): a slow machine may take a while to start
  // it. The kernel's list of locks tells, without taking one here.
  struct stat st {};
  ASSERT_EQ(stat(device.c_str(), &st), 0);
  std::string inode = ":" + std::to_string(st.st_ino) + " ";
  bool held = false;
  for (int tries = 0; tries < 1000 && !held; ++tries) {
    usleep(10000);
    held = read_file("/proc/locks").find(inode) != std::string::npos;
  }
  ASSERT_TRUE(held) << "the first run never took the device";
  ProgramRun second = run_program(TUNE5055, {{}, env});
  kill(holder, SIGTERM);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(second.status, 2);
  EXPECT_EQ(second.err, "tune5055: IIC_PORT: " + device + ": busy: another program holds it (a modem manager? see the README)\n");
}

// Closed standard descriptors are filled before anything is opened: the
// program's text never lands in the transcript or on the device.
TEST(Teardown, ClosedStandardDescriptorsStayUnused) {
  for (bool stderr_closed : {false, true}) {
    ScratchDir dir;
    std::string device = dir.file("parport0");
    std::ofstream(device).close();
    std::vector<std::string> env = fake_device_env(device, "ppdev", "sim", dir.file("log"));
    env.push_back("IIC_TRACE=" + dir.file("trace"));
    ProgramOptions options{{}, env};
    options.stdout_to = "closed";
    options.stderr_closed = stderr_closed;
    ProgramRun run = run_program(TUNE3302_LPT, options);
    EXPECT_EQ(run.status, 1) << stderr_closed;  // nobody saw the output
    std::string trace = read_file(dir.file("trace"));
    EXPECT_THAT(trace, testing::Not(testing::HasSubstr("Suche"))) << stderr_closed;
    EXPECT_THAT(trace, testing::Not(testing::HasSubstr("standard output"))) << stderr_closed;
    EXPECT_THAT(trace, testing::StartsWith("S C0+")) << stderr_closed;
  }
}

}  // namespace

namespace {

// A set-uid copy keeps its privilege for direct port access only: a path
// the user names is opened with the user's rights, and the message tells no
// more than the user could see.
TEST(Teardown, ASetUidCopyOpensPathsAsTheUser) {
  ScratchDir dir;
  chmod(dir.path().c_str(), 0755);
  std::string copy = dir.file("plltune");
  {
    std::ifstream in(PLLTUNE, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
  }
  ASSERT_EQ(chmod(copy.c_str(), 04755), 0);
  std::string secret = dir.file("secret");
  std::ofstream(secret).close();
  chmod(secret.c_str(), 0600);
  std::string closed = dir.file("closed");
  mkdir(closed.c_str(), 0700);
  std::ofstream(closed + "/exists").close();
  struct Case {
    std::string path;
    std::string err;
  };
  for (const Case& c : {Case{secret, "permission denied (ls -l " + secret + " shows who may open it)"},
                        Case{closed + "/exists", "permission denied (ls -l " + closed + "/exists shows who may open it)"},
                        Case{closed + "/missing", "permission denied (ls -l " + closed + "/missing shows who may open it)"}}) {
    // LeakSanitizer cannot work in a set-uid process; a sanitizer build runs without it here.
    ProgramOptions options{{"scan", "-p", c.path}, {"IIC_PORT=sim", "ASAN_OPTIONS=detect_leaks=0"}};
    options.unprivileged = true;
    ProgramRun run = run_program(copy, options);
    EXPECT_EQ(run.status, 2) << c.path;
    EXPECT_EQ(run.err, "plltune: " + c.path + ": " + c.err + "\n");
  }
}

// A set-uid copy (owned here by daemon, not root, so that nothing it is
// allowed could reach a real port) takes IIC_PORT, IIC_TRACE and IIC_VCD as
// -p is taken: the bench runs, the transcript is the user's; and io:ADDR is
// limited to the adapters' own addresses, refused before ioperm.
TEST(Teardown, ASetUidCopyTakesThePortVariables) {
  ScratchDir dir;
  chmod(dir.path().c_str(), 0755);
  std::string out = dir.file("out");
  mkdir(out.c_str(), 0777);
  chmod(out.c_str(), 0777);
  auto set_uid_copy = [&](const std::string& program) {
    std::string copy = dir.file(program.substr(program.rfind('/') + 1));
    {
      std::ifstream in(program, std::ios::binary);
      std::ofstream o(copy, std::ios::binary);
      o << in.rdbuf();
    }
    EXPECT_EQ(chown(copy.c_str(), 1, 1), 0);  // daemon
    EXPECT_EQ(chmod(copy.c_str(), 04755), 0);
    return copy;
  };
  std::string plltune = set_uid_copy(PLLTUNE), tune5055 = set_uid_copy(TUNE5055);
  const std::string refused =
      "direct port access refused (a set-uid copy drives only the adapters' own addresses, 0x3f8, 0x2f8, 0x378, "
      "0x278 and 0x3bc, not 0x1234)";
  struct Case {
    std::string what;
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string out;  // a line of it
    std::string err;
  };
  const Case cases[] = {
      {"plltune on the bench", plltune, {"tune", "tsa5511", "1G"},
       {"IIC_PORT=sim", "IIC_TRACE=" + out + "/plltune.txt", "IIC_VCD=" + out + "/plltune.vcd"}, 0,
       "sent over the serial adapter at 0x2f8 (bench): acknowledged", ""},
      {"tune5055 on the bench", tune5055, {}, {"IIC_PORT=sim", "IIC_TRACE=" + out + "/tune5055.txt"}, 0,
       "gefunden an Port 0x2f8h!", ""},
      {"plltune at a port of one's own", plltune, {"scan"}, {"IIC_PORT=io:0x1234"}, 1, "",
       "plltune: " + refused + "; give --port the adapter's device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramOptions options{c.args, c.env};
    options.env.push_back("ASAN_OPTIONS=detect_leaks=0");  // LeakSanitizer cannot work in a set-uid process
    options.unprivileged = true;
    ProgramRun run = run_program(c.program, options);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_THAT(run.out, testing::HasSubstr(c.out));
    EXPECT_EQ(run.err, c.err);
  }
  for (const char* file : {"plltune.txt", "plltune.vcd", "tune5055.txt"}) {
    struct stat st {};
    ASSERT_EQ(stat((out + "/" + file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_uid, 65534u) << file << " belongs to the user, nobody";
    EXPECT_GT(st.st_size, 0) << file;
  }
}

}  // namespace
