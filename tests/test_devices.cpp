// SPDX-License-Identifier: MIT
// The programs with the adapter on a device file: a tty for the serial
// adapter, a ppdev port for the parallel one. The fake device layer stands
// in for the kernel and drives the bench's port models; real kernel objects
// (a pseudo-terminal, a regular file, a file the user may not open) give the
// errors they give.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "run_program.h"

namespace {

const char banner5055[] = "*** i\262c-TSA5055 Test plltune 1.2 *** \n";
const char not_found[] = "Suche i2c-Interface...Interface nicht gefunden.\n";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The transcript lines of the transfers, without what the bench's chips
// made of them and without the closing count.
std::string transfers(const std::string& transcript) {
  std::string kept;
  for (const std::string& line : lines_of(transcript)) {
    if (line.rfind("S", 0) == 0) kept += line + "\n";
  }
  return kept;
}

// What the chips received and answered.
std::string chip_lines(const std::string& transcript) {
  std::string kept;
  for (const std::string& line : lines_of(transcript)) {
    if (line.find('@') != std::string::npos) kept += line + "\n";
  }
  return kept;
}

// The name a program gives itself: the file name of its path.
std::string program_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::vector<std::string> with(std::vector<std::string> env, const std::vector<std::string>& more) {
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

struct DeviceRun {
  const char* name;
  const char* program;
  const char* kind;
  std::string bench;
  const char* found;  // the found line the device gives
};

void PrintTo(const DeviceRun& r, std::ostream* os) { *os << r.name; }

class OnADevice : public testing::TestWithParam<DeviceRun> {};

// The output is byte for byte the output with the adapter at the device's
// base on the bench, the chips receive the same bytes, and the transcript
// made at the port seam shows the same transfers as the bench's own.
TEST_P(OnADevice, RunsAsOnTheBench) {
  const DeviceRun& r = GetParam();
  ScratchDir dir;
  std::string device = dir.file("dev0");
  std::ofstream(device).close();
  ProgramRun bench = run_program(r.program, {{}, {"IIC_PORT=" + r.bench, "IIC_TRACE=" + dir.file("bench.txt")}});
  ProgramRun run = run_program(
      r.program, {{}, with(fake_device_env(device, r.kind, r.bench, "", dir.file("chips.txt")),
                           {"IIC_TRACE=" + dir.file("seam.txt")})});
  EXPECT_EQ(run.out, bench.out);
  EXPECT_THAT(run.out, testing::HasSubstr(r.found));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, bench.status);
  EXPECT_EQ(run.status, 0);
  std::string bench_trace = read_file(dir.file("bench.txt"));
  EXPECT_EQ(chip_lines(read_file(dir.file("chips.txt"))), chip_lines(bench_trace));
  EXPECT_THAT(chip_lines(bench_trace), testing::HasSubstr("received"));
  std::string seam = read_file(dir.file("seam.txt"));
  EXPECT_EQ(transfers(seam), transfers(bench_trace));
  EXPECT_THAT(seam, testing::EndsWith(" port accesses\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, OnADevice,
    testing::Values(DeviceRun{"tune5055_tty", TUNE5055, "tty", "sim:lock=1", " gefunden an Port 0x2f8h! \n"},
                    DeviceRun{"tune3302_tty", TUNE3302, "tty", "sim", " gefunden an Port 0x2f8h! \n"},
                    DeviceRun{"tune5055_ppdev", TUNE5055_LPT, "ppdev", "sim:lock=1", " gefunden an Port 0x278h! \n"},
                    DeviceRun{"tune3302_ppdev", TUNE3302_LPT, "ppdev", "sim", " gefunden an Port 0x278h! \n"},
                    // Where the chip answers late: the seam still sees each
                    // acknowledge and status byte where the bench saw it.
                    DeviceRun{"tune5055_tty_stretched", TUNE5055, "tty", "sim:lock=1,stretch=50",
                        " gefunden an Port 0x2f8h! \n"}),
    [](const testing::TestParamInfo<DeviceRun>& info) { return std::string(info.param.name); });

// A udev link (/dev/serial/by-id/...) names the same device: the device is
// recognised by what it answers, not by its name.
TEST(Devices, ALinkToTheDeviceWorks) {
  ScratchDir dir;
  std::string device = dir.file("ttyUSB0");
  std::ofstream(device).close();
  std::string link = dir.file("usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0");
  std::filesystem::create_symlink(device, link);
  std::vector<std::string> env = fake_device_env(device, "tty", "sim");
  env[0] = "IIC_PORT=" + link;
  env[1] = "FAKEDEV_PATH=" + device;
  ProgramRun run = run_program(TUNE3302, {{}, env});
  EXPECT_THAT(run.out, testing::HasSubstr(" gefunden an Port 0x2f8h! \n"));
  EXPECT_THAT(run.out, testing::HasSubstr("Ret: 1 \ndeinit 0\n"));
  EXPECT_EQ(run.status, 0);
}

// A tty of the kernel's ftdi_sio driver: the programs say once that the
// cable's own mode is faster, and otherwise run as on any tty.
TEST(Devices, AnFtdiTtyIsPointedToTheFasterWay) {
  ScratchDir dir;
  std::string device = dir.file("ttyUSB0");
  std::ofstream(device).close();
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* driver;
    std::string err;
  };
  const std::string hint = device + " is an FTDI cable: ftdi:" + device + " drives the same cable many times faster\n";
  const Case cases[] = {
      {TUNE3302, {}, "ftdi_sio", "tune3302: IIC_PORT: " + hint},
#ifdef PLLTUNE
      {PLLTUNE, {"-p", device, "tune", "sda3302", "401.95M"}, "ftdi_sio", "plltune: " + hint},
#endif
      {TUNE3302, {}, "cp210x", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env = fake_device_env(device, "tty", "sim");
    env.push_back(std::string("FAKEDEV_DRIVER=") + c.driver);
    ProgramRun run = run_program(c.program, {c.args, env});
    EXPECT_EQ(run.err, c.err) << c.driver;
    EXPECT_EQ(run.status, 0) << c.driver;
  }
}

// What the tty backend does to the port: opened without becoming the
// controlling tty and without waiting for carrier, taken for this program
// alone, CLOCAL on and flow control off; OUT2 never touched; given back with
// the lines and line settings found, but HUPCL off so that the close leaves
// both bus lines released.
TEST(Devices, TtyIsOpenedAndGivenBackAsFound) {
  ScratchDir dir;
  std::string device = dir.file("ttyS1");
  std::ofstream(device).close();
  ProgramRun run = run_program(TUNE3302, {{}, fake_device_env(device, "tty", "sim", dir.file("log"))});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> log = lines_of(read_file(dir.file("log")));
  ASSERT_GT(log.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 6),
            (std::vector<std::string>{"open O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC", "tcgetattr", "ioctl TIOCEXCL",
                                      "ioctl TIOCMGET -> 0x4126", "tcgetattr",
                                      "tcsetattr CLOCAL=1 CRTSCTS=0 HUPCL=0 IXON=0 IXOFF=0"}));
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"tcsetattr CLOCAL=0 CRTSCTS=1 HUPCL=0 IXON=1 IXOFF=1", "ioctl TIOCNXCL",
                                      "close DTR=1 RTS=1 OUT2=1"}));
  for (const std::string& line : log) {
    if (line.rfind("ioctl TIOCMGET -> ", 0) == 0) {
      EXPECT_NE(std::stoi(line.substr(18), nullptr, 16) & 0x4000, 0) << "OUT2 cleared before: " << line;
    }
  }
}

// Ctrl-C, SIGTERM, a hang-up or SIGQUIT, the ways a tune5055 poll ends,
// give the tty back as the exit would, and the transcript is finished too.
TEST(Devices, SignalsGiveTheTtyBack) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    ScratchDir dir;
    std::string device = dir.file("ttyUSB0");
    std::ofstream(device).close();
    std::vector<std::string> env = fake_device_env(device, "tty", "sim:lock=never", dir.file("log"));
    env.push_back("IIC_TRACE=" + dir.file("trace"));
    ProgramOptions options{{}, env};
    options.stop_after_lines = 15;
    options.stop_signal = sig;
    ProgramRun run = run_program(TUNE5055, options);
    EXPECT_EQ(run.signal, sig);
    std::vector<std::string> log = lines_of(read_file(dir.file("log")));
    ASSERT_GT(log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
              (std::vector<std::string>{"tcsetattr CLOCAL=0 CRTSCTS=1 HUPCL=0 IXON=1 IXOFF=1", "ioctl TIOCNXCL",
                                        "close DTR=1 RTS=1 OUT2=1"}))
        << sig;
    EXPECT_THAT(read_file(dir.file("trace")), testing::EndsWith(" port accesses\n"));
  }
}

// ppdev: exclusive before the claim, released before the close; the control
// value deinit_iic puts back is the one the claim left.
TEST(Devices, PpdevIsClaimedAndReleased) {
  ScratchDir dir;
  std::string device = dir.file("parport0");
  std::ofstream(device).close();
  ProgramRun run = run_program(TUNE3302_LPT, {{}, fake_device_env(device, "ppdev", "sim", dir.file("log"))});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> log = lines_of(read_file(dir.file("log")));
  ASSERT_GT(log.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 7),
            (std::vector<std::string>{"open O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC", "tcgetattr",
                                      // I2C_FUNCS: not an I2C bus
                                      "ioctl 0x705 unclaimed -> EINVAL", "ioctl PPEXCL",
                                      "ioctl PPCLAIM", "ioctl PPRCONTROL -> 0x0c", "ioctl PPRDATA -> 0x00"}));
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"ioctl PPWCONTROL 0x0c", "ioctl PPRELEASE", "close control=0x0c data=0x00"}));
}

// A device for the other adapter: the search finds nothing there, and one
// line says which program to use.
TEST(Devices, TheOtherAdapterIsRefusedWithAHint) {
  ScratchDir dir;
  std::string device = dir.file("dev0");
  std::ofstream(device).close();
  struct Case {
    const char* program;
    const char* kind;
    std::string hint;
  };
  for (const Case& c : {
           Case{TUNE5055_LPT, "tty",
                "IIC_PORT: " + device +
                    " is a serial port: this program drives the parallel adapter; use its serial twin (the name "
                    "without -lpt)\n"},
           Case{TUNE5055, "ppdev",
                "IIC_PORT: " + device + " is a parallel port: this program drives the serial adapter; use its -lpt "
                                        "twin\n"},
       }) {
    ProgramRun run = run_program(c.program, {{}, fake_device_env(device, c.kind, "sim")});
    EXPECT_EQ(run.out, std::string(banner5055) + not_found) << c.program;
    EXPECT_EQ(run.err, program_of(c.program) + ": " + c.hint);
    EXPECT_EQ(run.status, 1);
  }
}

// Each error names the device and what to do; nothing is sent, status 2.
TEST(Devices, ErrorsNameTheDeviceAndTheCause) {
  ScratchDir dir;
  std::string plain = dir.file("plain-file");
  std::ofstream(plain).close();
  std::string fake = dir.file("dev0");
  std::ofstream(fake).close();
  int pty = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(pty, 0);
  ASSERT_EQ(grantpt(pty), 0);
  ASSERT_EQ(unlockpt(pty), 0);
  std::string pts = ptsname(pty);
  struct Case {
    const char* program;
    std::vector<std::string> env;
    std::string err;
  };
  auto with_errno = [&](const char* kind, const char* variable) {
    return with(fake_device_env(fake, kind, "sim"), {variable});
  };
  for (const Case& c : {
           Case{TUNE5055,
                {"IIC_PORT=" + dir.file("ttyUSB9")},
                "IIC_PORT: " + dir.file("ttyUSB9") +
                    ": no such device (is the adapter plugged in? see ls /dev/ttyS* /dev/ttyUSB*)\n"},
           Case{TUNE5055, {"IIC_PORT=" + plain}, "IIC_PORT: " + plain + ": neither a tty nor a parallel port (ppdev)\n"},
           Case{TUNE5055,
                {"IIC_PORT=" + pts},
                "IIC_PORT: " + pts +
                    ": a tty without modem lines (TIOCMGET: Inappropriate ioctl for device); the adapter needs DTR, "
                    "RTS, CTS and DSR\n"},
           Case{TUNE5055, with_errno("tty", "FAKEDEV_OPEN_ERRNO=EBUSY"),
                "IIC_PORT: " + fake + ": busy: another program holds it (a modem manager? see the README)\n"},
           Case{TUNE5055_LPT, with_errno("ppdev", "FAKEDEV_CLAIM_ERRNO=ENXIO"),
                "IIC_PORT: " + fake +
                    ": cannot claim the parallel port for this program alone (does the printer driver lp hold it? "
                    "rmmod lp)\n"},
           Case{TUNE5055, fake_device_env(fake, "i2c", "sim"),
                "IIC_PORT: " + fake + ": an I2C bus of the kernel, which needs no adapter here: use plltune --port " +
                    fake + "\n"},
           Case{TUNE5055,
                {"IIC_PORT=" + fake + ",settle=soon"},
                "IIC_PORT: settle takes a time in microseconds, 0 to 1000000, once\n"},
       }) {
    ProgramRun run = run_program(c.program, {{}, c.env});
    EXPECT_EQ(run.out, banner5055) << c.env[0];
    EXPECT_EQ(run.err, program_of(c.program) + ": " + c.err);
    EXPECT_EQ(run.status, 2);
  }
  close(pty);
}

// A user who may not open the device is told the group to join.
TEST(Devices, PermissionDeniedNamesTheGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to the user nobody";
  ScratchDir dir;
  chmod(dir.path().c_str(), 0755);
  std::string device = dir.file("ttyUSB0");
  std::ofstream(device).close();
  const group* dialout = getgrnam("dialout");
  std::string group_name = dialout ? "dialout" : "root";
  ASSERT_EQ(chown(device.c_str(), 0, dialout ? dialout->gr_gid : 0), 0);
  chmod(device.c_str(), 0660);
  ProgramRun run = run_unprivileged(TUNE5055, {"IIC_PORT=" + device});
  EXPECT_EQ(run.out, banner5055);
  EXPECT_EQ(run.err, "tune5055: IIC_PORT: " + device + ": permission denied: the device belongs to the group " + group_name +
                         "; join it (sudo adduser $USER " + group_name + ") and log in again\n");
  EXPECT_EQ(run.status, 2);
}

// A settle time given in IIC_PORT is taken; the run is as without it.
TEST(Devices, SettleTimeIsAccepted) {
  ScratchDir dir;
  std::string device = dir.file("ttyUSB0");
  std::ofstream(device).close();
  std::vector<std::string> env = fake_device_env(device, "tty", "sim");
  env[0] += ",settle=100";
  ProgramRun run = run_program(TUNE3302, {{}, env});
  EXPECT_THAT(run.out, testing::HasSubstr("Ret: 1 \ndeinit 0\n"));
  EXPECT_EQ(run.status, 0);
}

}  // namespace
