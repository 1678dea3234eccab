// SPDX-License-Identifier: MIT
// The device backends register by register: each port access against the
// system calls it makes. This program runs with the fake device layer
// preloaded (see CMakeLists.txt), which logs every call on the device.
#include <gtest/gtest.h>

#include <cerrno>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bus/transport.h"
#include "port/port_backend.h"
#include "port/port_io.h"
#include "port/port_select.h"
#include "port/port_wiring.h"
#include "run_program.h"
#include "util/context.h"

// Built with AddressSanitizer, the program would refuse to start with a
// library preloaded before the sanitizer's runtime.
extern "C" const char* __asan_default_options() { return "verify_asan_link_order=0"; }

namespace {

class DeviceRegisters : public testing::Test {
 protected:
  void open_as(const char* kind, const char* bench = "sim") {
    device_ = dir_.file("dev0");
    std::ofstream(device_).close();
    setenv("FAKEDEV_PATH", device_.c_str(), 1);
    setenv("FAKEDEV_KIND", kind, 1);
    setenv("FAKEDEV_BENCH", bench, 1);
    setenv("FAKEDEV_LOG", dir_.file("log").c_str(), 1);
    port_select(context_process(), device_.c_str());
  }
  void TearDown() override {
    port_select(context_process(), "sim");  // gives the device back
    for (const char* name : {"FAKEDEV_PATH", "FAKEDEV_KIND", "FAKEDEV_BENCH", "FAKEDEV_LOG"}) unsetenv(name);
  }
  // The calls logged since the last look.
  std::vector<std::string> calls() {
    std::ifstream in(dir_.file("log"));
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return fresh;
  }
  using Calls = std::vector<std::string>;

  ScratchDir dir_;
  std::string device_;
  size_t seen_ = 0;
};

TEST_F(DeviceRegisters, TtyLinesTakeOneCallEachAndReadsOfCopiesTakeNone) {
  open_as("tty");
  port_use_wiring(context_process(), &serial_wiring);  // as the serial bus module tells it
  ASSERT_EQ(port_grant(0x2F8, 7, 1), 0);
  EXPECT_EQ(calls().size(), 6u);
  EXPECT_EQ(port_read(0x2FC), 0x0B);  // DTR, RTS, OUT2 as found at open
  EXPECT_EQ(port_read(0x2F8), 0);     // the delay read
  EXPECT_EQ(calls(), Calls{});
  struct Step {
    int mcr;
    Calls calls;
  };
  for (const Step& s : {
           Step{0x0A, {"ioctl TIOCMBIC 0x002"}},
           // DTR on and RTS off in one request, OUT2 carried along.
           Step{0x09, {"ioctl TIOCMSET 0x4002"}},
           Step{0x08, {"ioctl TIOCMBIC 0x002"}},
           Step{0x0B, {"ioctl TIOCMBIS 0x006"}},
           // OUT2 and the other bits of the register are never changed.
           Step{0x03, {}},
           Step{0x00, {"ioctl TIOCMBIC 0x006"}},
       }) {
    port_write(0x2FC, s.mcr);
    EXPECT_EQ(calls(), s.calls) << std::hex << s.mcr;
    EXPECT_EQ(port_read(0x2FC), s.mcr);
  }
  // Both lines pulled low: no modem input on. Released: CTS and DSR on.
  EXPECT_EQ(port_read(0x2FE), 0x00);
  port_write(0x2FC, 0x03);
  EXPECT_EQ(port_read(0x2FE), 0x30);
  EXPECT_EQ(calls(), (Calls{"ioctl TIOCMGET -> 0x4000", "ioctl TIOCMBIS 0x006", "ioctl TIOCMGET -> 0x4126"}));
  // Nothing is at another base.
  EXPECT_NE(port_grant(0x3F8, 7, 1), 0);
  EXPECT_EQ(port_read(0x3FE), 0xFF);
  EXPECT_EQ(calls(), Calls{});
  port_write(0x2FC, 0x00);
  calls();
  EXPECT_EQ(port_grant(0x2F8, 7, 0), 0);
  EXPECT_EQ(calls(), (Calls{"ioctl TIOCMBIS 0x006", "tcsetattr CLOCAL=0 CRTSCTS=1 HUPCL=0 IXON=1 IXOFF=1",
                            "ioctl TIOCNXCL", "close DTR=1 RTS=1 OUT2=1"}));
}

TEST_F(DeviceRegisters, PpdevPassesRegistersRawAndTheDirectionApart) {
  open_as("ppdev", "sim:in=0x5a");
  port_use_wiring(context_process(), &parallel_wiring);
  ASSERT_EQ(port_grant(0x278, 3, 1), 0);
  EXPECT_EQ(calls(), (Calls{"open O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC", "tcgetattr",
                                      // I2C_FUNCS: not an I2C bus
                                      "ioctl 0x705 unclaimed -> EINVAL", "ioctl PPEXCL",
                            "ioctl PPCLAIM", "ioctl PPRCONTROL -> 0x0c", "ioctl PPRDATA -> 0x00"}));
  EXPECT_EQ(port_read(0x27A), 0x0C);
  port_write(0x27A, 0x24);  // data lines to inputs
  EXPECT_EQ(port_read(0x27A), 0x24);
  EXPECT_EQ(port_read(0x278), 0x5A);
  EXPECT_EQ(calls(), (Calls{"ioctl PPRCONTROL -> 0x0c", "ioctl PPDATADIR 1", "ioctl PPWCONTROL 0x04",
                            "ioctl PPRCONTROL -> 0x04", "ioctl PPRDATA -> 0x5a"}));
  port_write(0x27A, 0x02);
  port_write(0x278, 0x03);  // both lines pulled low
  EXPECT_EQ(port_read(0x278), 0x03);  // a delay read: what was written, no call
  EXPECT_EQ(port_read(0x279) & 0x48, 0x48);
  EXPECT_EQ(calls(), (Calls{"ioctl PPDATADIR 0", "ioctl PPWCONTROL 0x02", "ioctl PPWDATA 0x03",
                            "ioctl PPRSTATUS -> 0xcf"}));
  EXPECT_EQ(port_grant(0x278, 3, 0), 0);
  // Both registers as the claim found them, so no bus line stays pulled low.
  EXPECT_EQ(calls(), (Calls{"ioctl PPWDATA 0x00", "ioctl PPWCONTROL 0x0c", "ioctl PPRELEASE", "close control=0x0c data=0x00"}));
}

// USB-serial drivers that answer TIOCMGET from a copy the chip updates on
// its own get a settle time; those that ask the chip each time get none.
TEST(TtySettle, DefaultFollowsTheDriver) {
  struct Case {
    const char* driver;
    long settle_us;
  };
  for (const Case& c : {Case{"pl2303", 2000}, Case{"ch341-uart", 2000}, Case{"ftdi_sio", 0}, Case{"cp210x", 0},
                        Case{"serial8250", 0}, Case{"", 0}}) {
    EXPECT_EQ(tty_settle_for_driver(c.driver), c.settle_us) << c.driver;
  }
}

// A device that fails under a transport is kept for the caller, not ended
// on: the process goes on, reads give 0xFF, and port_failure has the line
// the C API's seam would have ended with.
TEST_F(DeviceRegisters, AFailureUnderATransportIsReportedNotEnded) {
  setenv("FAKEDEV_FAIL_AT", "2", 1);
  port_keep_failures(context_process(), true);
  open_as("tty");
  port_use_wiring(context_process(), &serial_wiring);
  ASSERT_EQ(port_grant(0x2F8, 7, 1), 0);
  EXPECT_EQ(port_failure(context_process(), nullptr), 0);
  port_write(0x2F8 + 4, 0x01);
  port_write(0x2F8 + 4, 0x03);  // the second line change: the cable is pulled
  std::string line;
  EXPECT_EQ(port_failure(context_process(), &line), 1);
  EXPECT_EQ(line, "IIC_PORT: " + device_ + ": setting DTR and RTS: Input/output error (was the adapter unplugged?)");
  port_write(0x2F8 + 4, 0x00);  // more of them: still the first failure, and no exit
  EXPECT_EQ(port_failure(context_process(), nullptr), 1);
  port_keep_failures(context_process(), false);
  unsetenv("FAKEDEV_FAIL_AT");
}

// Several buses at once: a tty beside a bench, each answering for its own
// chips; the tty a second time is busy while the first bus holds it (its
// lock), and free again once that bus is closed.
TEST_F(DeviceRegisters, ATtyBesideABenchAndTheTtyTwiceBusy) {
  device_ = dir_.file("dev0");
  std::ofstream(device_).close();
  setenv("FAKEDEV_PATH", device_.c_str(), 1);
  setenv("FAKEDEV_KIND", "tty", 1);
  setenv("FAKEDEV_BENCH", "sim:tsa5511@0xc2", 1);
  setenv("FAKEDEV_LOG", dir_.file("log").c_str(), 1);
  iic_transport tty{}, bench{}, again{};
  std::string description;
  TransportFailure why;
  ASSERT_EQ(transport_open(device_, "", 0, &tty, &description, &why), 0) << why.line;
  EXPECT_EQ(description, "serial adapter on " + device_);
  ASSERT_EQ(transport_open("sim:tsa5511@0xc4", "", 0, &bench, &description, &why), 0) << why.line;
  EXPECT_EQ(description, "serial adapter at 0x2f8 (bench)");
  EXPECT_EQ(transport_open(device_, "", 0, &again, &description, &why), 2);
  EXPECT_EQ(why.line, "IIC_PORT: " + device_ + ": busy: another bus of this program holds it; close that one first");
  EXPECT_EQ(why.error, EBUSY);
  EXPECT_EQ(again.context, nullptr);

  int addresses[] = {0x61, 0x62};
  IicProbe hows[] = {IicProbe::quick, IicProbe::quick};
  int on_tty[2], on_bench[2];
  transport_probe_all(&tty, addresses, hows, 2, on_tty);
  transport_probe_all(&bench, addresses, hows, 2, on_bench);
  EXPECT_EQ(on_tty[0], 1);
  EXPECT_EQ(on_tty[1], 0);
  EXPECT_EQ(on_bench[0], 0);
  EXPECT_EQ(on_bench[1], 1);

  calls();
  EXPECT_EQ(transport_close(&tty), 0);
  Calls closing = calls();
  ASSERT_FALSE(closing.empty());
  EXPECT_EQ(closing.back(), "close DTR=1 RTS=1 OUT2=1") << "the tty is given back when its bus closes, not at the end of the run";
  ASSERT_EQ(transport_open(device_, "", 0, &again, &description, &why), 0) << why.line;
  EXPECT_EQ(transport_close(&again), 0);
  EXPECT_EQ(transport_close(&bench), 0);
}

}  // namespace
