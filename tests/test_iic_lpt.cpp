// SPDX-License-Identifier: MIT
// The parallel-port bus module on the bench: the port registers it reads and
// writes, in order, and what reaches the bus.
#include <gtest/gtest.h>

#include "bench_fixture.h"
#include "bus/iic.h"

namespace {

constexpr int data = 0x378, status = 0x379, control = 0x37A;

void open_adapter(const std::string& spec, int32_t delay) {
  use_bench(spec);
  set_port_delay(delay);
  ASSERT_EQ(init_iic(1), 0x378);
  bench::record(context_process(), true);
}

std::vector<Access> join(std::vector<Access> a, const std::vector<Access>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Data bits are inverted: a set bit pulls its line low.
TEST(ParallelLines, StartWritesTheDataImage) {
  open_adapter("sim:lpt@0x378", 0);
  EXPECT_EQ(iic_start(), 0);
  EXPECT_EQ(recorded(), (std::vector<Access>{
                            W(data, 0x00),     // sda_high
                            W(data, 0x00),     // scl_high
                            R(status, 0x87),   // SCL is high: ERROR clear
                            W(data, 0x02),     // sda_low: start
                            W(data, 0x03),     // scl_low
                        }));
  EXPECT_EQ(bus(), std::vector<BusEvent>{S()});
  bench::record(context_process(), true);
  EXPECT_EQ(read_scl(), 0);
  EXPECT_EQ(read_sda(), 0);
  EXPECT_EQ(recorded(), (std::vector<Access>{R(status, 0xCF), R(status, 0xCF)}));
}

// The whole count is used: 300 gives 300 reads; negative counts none.
TEST(ParallelLines, DelayReadsTheDataRegister) {
  for (auto [count, reads] : {std::pair{0, 0}, {12, 12}, {300, 300}, {-5, 0}}) {
    open_adapter("sim:lpt@0x378", 0);
    EXPECT_EQ(set_port_delay(count), count);
    wait_port();
    EXPECT_EQ(recorded(), std::vector<Access>(reads, R(data, 0x00))) << count;
  }
}

// The probe reads status twice at once, then checks SELECT following SELECTIN.
TEST(ParallelProbe, RegisterAccessesInOrder) {
  const std::vector<Access> opening = {G(0x378, 3, 1), R(control, 0x0C), W(control, 0x02)};
  // A failed probe puts back the control value found before it.
  const std::vector<Access> closing = {W(data, 0x00), W(control, 0x0C), G(0x378, 3, 0)};
  struct Case {
    const char* bench;
    int32_t found;
    std::vector<Access> accesses;
  };
  const Case cases[] = {
      {"sim:lpt@0x378", 0x378,
       join(opening, {R(status, 0x87), R(status, 0x87), W(control, 0x0A), R(data, 0), R(data, 0), R(status, 0x97),
                      W(control, 0x02), R(data, 0), R(data, 0), R(status, 0x87), W(data, 0x00)})},
      // SELECT stuck: step 3 fails with the control register at 0x0A.
      {"sim:lpt@0x378,noselect", 0,
       join(opening, join({R(status, 0x87), R(status, 0x87), W(control, 0x0A), R(data, 0), R(data, 0),
                           R(status, 0x87)},
                          closing))},
      // A first status byte of 0 fails at once, though SDA reads high.
      {"sim:lpt@0x378,status0", 0, join(opening, join({R(status, 0x00), R(status, 0x87)}, closing))},
      // SDA reading low fails without SELECTIN being tried.
      {"sim:lpt@0x378,stuck=sda", 0, join(opening, join({R(status, 0xC7), R(status, 0xC7)}, closing))},
      {"sim:pport@0x378", 0, join(opening, join({R(status, 0xFF), R(status, 0xFF)}, closing))},
  };
  for (const Case& c : cases) {
    use_bench(c.bench);
    set_port_delay(1);
    EXPECT_EQ(init_iic(1), c.found) << c.bench;
    EXPECT_EQ(recorded(), c.accesses) << c.bench;
  }
  // A passing probe returns the first status byte unchanged.
  open_adapter("sim:lpt@0x378,status=0x83", 0);
  EXPECT_EQ(iic_ok(), 0x83);
}

TEST(ParallelOpen, SearchOrderAndExplicitModes) {
  use_bench("sim:lpt@0x378");
  set_port_delay(0);
  std::vector<Access> expected;
  for (int base : {0x278, 0x3BC}) {
    // A port that fails the probe gets back the control value it had.
    expected = join(expected, {G(base, 3, 1), R(base + 2, 0xFF), W(base + 2, 0x02), R(base + 1, 0xFF),
                               R(base + 1, 0xFF), W(base, 0x00), W(base + 2, 0xFF), G(base, 3, 0)});
  }
  EXPECT_EQ(init_iic(0), 0x378);
  std::vector<Access> got = recorded();
  got.resize(expected.size() + 1);
  EXPECT_EQ(got, join(expected, {G(0x378, 3, 1)}));
  EXPECT_FALSE(bench::granted(context_process(), 0x278) || bench::granted(context_process(), 0x3BC));

  for (auto [spec, found] : {std::pair{"sim:lpt@0x3bc,lpt@0x378", 0x3BC}, {"sim:deny@0x278,lpt@0x278,lpt@0x378", 0x378},
                             {"sim:none", 0}, {"sim:deny", 0}}) {
    use_bench(spec);
    testing::internal::CaptureStdout();
    EXPECT_EQ(init_iic(0), found) << spec;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }

  for (auto [mode, port] : {std::pair{1, 0x378}, {4, 0x378}, {-1, 0x378}, {2, 0x278}, {3, 0x3BC}}) {
    use_bench("sim:lpt@0x278,lpt@0x3bc,lpt@0x378");
    EXPECT_EQ(init_iic(mode), port) << mode;
    EXPECT_EQ(recorded().front(), G(port, 3, 1)) << mode;
  }
}

// A printer on a rejected port keeps its control lines (INIT, SELECTIN).
TEST(ParallelOpen, RejectedPortKeepsItsControlRegister) {
  use_bench("sim:pport@0x278,lpt@0x378,ctrl=0x0c");
  set_port_delay(0);
  EXPECT_EQ(init_iic(0), 0x378);
  std::vector<Access> got = recorded();
  got.resize(8);
  EXPECT_EQ(got, (std::vector<Access>{G(0x278, 3, 1), R(0x27A, 0x0C), W(0x27A, 0x02), R(0x279, 0xFF), R(0x279, 0xFF),
                                      W(0x278, 0x00), W(0x27A, 0x0C), G(0x278, 3, 0)}));
  use_bench("sim:pport@0x378,ctrl=0x0c");
  EXPECT_EQ(init_iic(1), 0);
  got = recorded();
  EXPECT_EQ(std::vector<Access>(got.end() - 2, got.end()), (std::vector<Access>{W(0x37A, 0x0C), G(0x378, 3, 0)}));
}

TEST(ParallelOpenDeathTest, RefusedExplicitPortEndsTheProcess) {
  use_bench("sim:deny@0x378");
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        init_iic(1);
      },
      testing::ExitedWithCode(1),
      "^Sorry, you were not able to gain access to the ports\nYou must be root to run this program\n$");
}

TEST(ParallelClose, RestoresTheControlRegisterFoundBeforeTheProbe) {
  use_bench("sim:lpt@0x278,ctrl=0x0c");
  ASSERT_EQ(init_iic(0), 0x278);
  bench::record(context_process(), true);
  EXPECT_EQ(deinit_iic(), 0);
  EXPECT_EQ(recorded(), (std::vector<Access>{W(0x27A, 0x0C), G(0x278, 3, 0)}));
}

// Every byte sent starts with control 0x07; start, stop and read write no control.
TEST(ParallelBus, ControlWriteBeforeEveryByteSent) {
  open_adapter("sim:lpt@0x378,tsa5055@0xc2,lock=0", 0);
  iic_start();
  for (int value : {0xC2, 0x32, 0x00}) {
    bench::record(context_process(), true);
    EXPECT_EQ(iic_send_byte(value), 1);
    std::vector<Access> got = recorded();
    EXPECT_EQ(got.front(), W(control, 0x07));
    EXPECT_EQ(std::count(got.begin(), got.end(), W(control, 0x07)), 1);
  }
  iic_stop();
  bench::record(context_process(), true);
  iic_start();
  iic_send_byte(0xC3);
  iic_read_byte(0);
  iic_stop();
  int control_writes = 0;
  for (const Access& a : recorded()) control_writes += a.kind == Access::write && a.port == control;
  EXPECT_EQ(control_writes, 1);
  EXPECT_EQ(bus(), (std::vector<BusEvent>{S(), Ack(0xC3), Nack(0x40), P()}));
  EXPECT_EQ(bench::chip(context_process(), 0xC2)->last_write, (std::vector<int>{0x32, 0x00}));
}

TEST(ParallelHelpers, StrobeIsAnAddition) {
  for (auto [value, written] : {std::pair{1, 0x03}, {2, 0x04}, {0xFF, 0x01}, {-2, 0x00}, {0x7FFFFFFF, 0x01}}) {
    open_adapter("sim:lpt@0x378", 0);
    EXPECT_EQ(set_strobe(value), value);
    EXPECT_EQ(recorded(), std::vector<Access>{W(control, written)}) << value;
  }
  bench::record(context_process(), true);
  EXPECT_EQ(io_disable(), 1);
  EXPECT_EQ(io_enable(), 1);
  EXPECT_EQ(recorded(), (std::vector<Access>{W(control, 0x02), W(control, 0x06)}));
}

TEST(ParallelHelpers, ByteOutLeavesTheLineImage) {
  open_adapter("sim:lpt@0x378", 0);
  EXPECT_EQ(byte_out(0x155), 0x155);
  sda_low();
  EXPECT_EQ(recorded(), (std::vector<Access>{W(control, 0x07), W(data, 0x55), W(data, 0x02)}));
}

TEST(ParallelHelpers, ByteInTurnsTheDataLinesAround) {
  open_adapter("sim:lpt@0x378,in=0x5a", 1);
  EXPECT_EQ(byte_in(), 0x5A);
  EXPECT_EQ(recorded(), (std::vector<Access>{W(control, 0x24), R(data, 0x5A), W(control, 0x26), R(data, 0x5A),
                                             R(data, 0x5A), R(data, 0x5A), W(control, 0x24), R(data, 0x5A),
                                             W(control, 0x02)}));
}

TEST(ParallelHelpers, StatusAndInterruptLine) {
  open_adapter("sim:lpt@0x378,int", 0);
  EXPECT_EQ(read_int(), 1);
  EXPECT_EQ(get_status(), 0xA7);
  open_adapter("sim:lpt@0x378", 0);
  EXPECT_EQ(read_int(), 0);
  EXPECT_EQ(recorded(), std::vector<Access>{R(status, 0x87)});
}

// Outside the window init_iic opened an access would fault: nothing is touched.
TEST(ParallelHelpers, RawAccessStaysInTheWindow) {
  open_adapter("sim:lpt@0x378,ctrl=0x0c", 0);
  EXPECT_EQ(out32(0x10378, 0x1AA), 0x1AA);
  EXPECT_EQ(inp32(0x378), 0xAA);
  for (int port : {0x377, 0x37B, 0x3F8, 0}) {
    EXPECT_EQ(inp32(port), 0) << port;
    EXPECT_EQ(out32(port, 1), 0) << port;
  }
  EXPECT_EQ(recorded(), (std::vector<Access>{W(data, 0xAA), R(data, 0xAA)}));
}

}  // namespace
