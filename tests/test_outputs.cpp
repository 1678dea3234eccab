// SPDX-License-Identifier: MIT
// What the programs write besides their output: the transcript and the
// waveform named by the user, and standard output itself. Nothing hangs,
// nothing is written through a planted link, a failed write is never a
// success, and Ctrl-C or SIGTERM leaves both files finished.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "run_program.h"

namespace {

const char banner3302[] = "*** i\262c- Test plltune 1.0 SDA3302 *** \n";

void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

ProgramRun tune3302(const std::vector<std::string>& env, double time_limit = 10) {
  ProgramOptions options{{}, env};
  options.time_limit = time_limit;
  return run_program(TUNE3302, options);
}

// Each file the user names is checked before any is emptied; a bad one is
// one line naming the variable, the path and the reason, and status 2.
TEST(OutputFiles, RefusedBeforeAnythingIsWritten) {
  ScratchDir dir;
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string target = dir.file("someone-elses-file");
  write_file(target, "keep me\n");
  std::string link = dir.file("planted-link");
  std::filesystem::create_symlink(target, link);
  std::string trace = dir.file("trace.txt");
  write_file(trace, "the last run\n");
  std::string missing = dir.file("no-such-folder/run.vcd");

  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::string err;
  };
  for (const Case& c : {
           // A FIFO with no reader: an error, not a wait.
           Case{"fifo", {"IIC_TRACE=" + fifo}, "IIC_TRACE=" + fifo + ": a FIFO that nobody reads\n"},
           // A link planted at the name is not followed.
           Case{"link", {"IIC_VCD=" + link}, "IIC_VCD=" + link + ": a symbolic link, which is not followed\n"},
           // The waveform cannot be opened: the transcript is left as it was.
           Case{"one bad", {"IIC_TRACE=" + trace, "IIC_VCD=" + missing},
                "IIC_VCD=" + missing + ": No such file or directory\n"},
           Case{"same file", {"IIC_TRACE=" + trace, "IIC_VCD=" + trace},
                "IIC_TRACE and IIC_VCD name the same file (" + trace + "): give each its own\n"},
       }) {
    std::vector<std::string> env = c.env;
    env.push_back("IIC_PORT=sim");
    ProgramRun run = tune3302(env);
    EXPECT_FALSE(run.stopped) << c.name;
    EXPECT_EQ(run.out, banner3302) << c.name;
    EXPECT_EQ(run.err, "tune3302: " + c.err) << c.name;
    EXPECT_EQ(run.status, 2) << c.name;
  }
  EXPECT_EQ(read_file(target), "keep me\n");
  EXPECT_EQ(read_file(trace), "the last run\n");
}

// A run refused before it starts leaves no file it made: neither when the
// other file is refused nor when the port is.
TEST(OutputFiles, ARefusedRunMakesNoFile) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> env;
  };
  for (const Case& c : {
           Case{"waveform refused", {"IIC_PORT=sim", "IIC_VCD=" + dir.file("no-such-folder/run.vcd")}},
           Case{"port refused", {"IIC_PORT=" + dir.file("no-such-device"), "IIC_VCD=" + dir.file("run.vcd")}},
       }) {
    std::vector<std::string> env = c.env;
    env.push_back("IIC_TRACE=" + dir.file("trace.txt"));
    ProgramRun run = tune3302(env);
    EXPECT_EQ(run.status, 2) << c.name << ": " << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("trace.txt"))) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.file("run.vcd"))) << c.name;
  }
}

// A full disk under the waveform ends the poll at the next transfer, not
// when a buffer fills many seconds later.
TEST(OutputFiles, AWaveformWriteErrorShowsAtOnce) {
  ProgramOptions options{{}, {"IIC_PORT=sim:lock=never", "IIC_VCD=/dev/full"}};
  options.time_limit = 10;
  ProgramRun run = run_program(TUNE5055, options);
  EXPECT_FALSE(run.stopped);
  EXPECT_EQ(run.err, "tune5055: IIC_VCD=/dev/full: No space left on device\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, testing::Not(testing::HasSubstr("Unlock")));  // ended before the poll
}

// A transcript that cannot be written is said, and the run fails.
TEST(OutputFiles, WriteErrorFailsTheRun) {
  ProgramRun run = tune3302({"IIC_PORT=sim", "IIC_TRACE=/dev/full"});
  EXPECT_EQ(run.err, "tune3302: IIC_TRACE=/dev/full: No space left on device\n");
  EXPECT_EQ(run.status, 1);
}

// Stopped by Ctrl-C, SIGTERM, a hang-up or SIGQUIT in its poll, tune5055
// finishes both files and ends by the signal: the transcript has its closing
// line, the waveform its last timestamp after the last change.
TEST(OutputFiles, SignalsFinishBothFiles) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    ScratchDir dir;
    ProgramOptions options{{}, {"IIC_PORT=sim:lock=never", "IIC_TRACE=" + dir.file("t"), "IIC_VCD=" + dir.file("v")}};
    options.stop_after_lines = 15;  // the first Unlock lines
    options.stop_signal = sig;
    ProgramRun run = run_program(TUNE5055, options);
    EXPECT_TRUE(run.stopped);
    EXPECT_EQ(run.signal, sig);
    std::string trace = read_file(dir.file("t"));
    EXPECT_THAT(trace, testing::MatchesRegex("(.|\n)*\nS C3\\+ <00- P\ntsa5055@C2 sent status 0x00 \\(read [0-9]+\\)\n"
                                             "end: [0-9]+ port accesses\n"))
        << sig;
    std::string vcd = read_file(dir.file("v"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(vcd, m, std::regex("#([0-9]+)\n[01]!\n[01]\"\n#([0-9]+)\n$"))) << sig;
    EXPECT_GT(std::stoull(m[2]), std::stoull(m[1]));
  }
}

// Output that never reached its file is a failure, not a success.
TEST(StandardOutput, LostOutputFailsTheRun) {
  struct Case {
    const char* program;
    std::vector<std::string> env;
    std::string stdout_to;
    std::string err;
  };
  for (const Case& c : {
           Case{TUNE3302, {"IIC_PORT=sim"}, "/dev/full", "tune3302: standard output: write error\n"},
           // tune5055 stops polling once nobody can see it.
           Case{TUNE5055, {"IIC_PORT=sim:lock=never"}, "closed", "tune5055: standard output: Bad file descriptor\n"},
           Case{TUNE5055, {"IIC_PORT=sim:lock=never"}, "/dev/full", "tune5055: standard output: write error\n"},
           Case{PLLTUNE, {"IIC_PORT=sim:deny"}, "/dev/full", "plltune: standard output: No space left on device\n"},
       }) {
    ProgramOptions options{{}, c.env};
    if (c.program == std::string(PLLTUNE)) options.args = {"chips"};
    options.stdout_to = c.stdout_to;
    options.time_limit = 10;
    ProgramRun run = run_program(c.program, options);
    EXPECT_FALSE(run.stopped) << c.program << " " << c.stdout_to;
    EXPECT_EQ(run.err, c.err) << c.program << " " << c.stdout_to;
    EXPECT_EQ(run.status, 1) << c.program << " " << c.stdout_to;
  }
}

}  // namespace
