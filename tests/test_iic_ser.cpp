// SPDX-License-Identifier: MIT
// The serial-port bus module on the bench: the port registers it reads and
// writes, in order, and what reaches the bus.
#include <gtest/gtest.h>

#include "bench_fixture.h"
#include "bus/iic.h"

namespace {

constexpr int rbr = 0x2F8, mcr = 0x2FC, msr = 0x2FE;

// An open adapter at 0x2F8 with the delay chosen.
void open_adapter(const std::string& spec, int32_t delay) {
  use_bench(spec);
  set_port_delay(delay);
  ASSERT_EQ(init_iic(2), 0x2F8);
  bench::record(context_process(), true);
}

// Each line write reads the MCR, changes one bit and writes it back; the
// other bits (here OUT2, 0x08) keep their value.
TEST(SerialLines, WritesChangeOneMcrBit) {
  struct Case {
    int32_t (*op)();
    int before;
    int after;
  };
  for (const Case& c : {Case{sda_high, 0x0A, 0x0B}, Case{sda_low, 0x0B, 0x0A}, Case{scl_high, 0x09, 0x0B},
                        Case{scl_low, 0x0B, 0x09}}) {
    open_adapter("sim:ser@0x2f8", 0);
    port_write(mcr, c.before);
    bench::record(context_process(), true);
    EXPECT_EQ(c.op(), 0);
    EXPECT_EQ(recorded(), (std::vector<Access>{R(mcr, c.before), W(mcr, c.after)}));
  }
}

TEST(SerialLines, ReadsSenseCtsAndDsr) {
  open_adapter("sim:ser@0x2f8", 0);
  scl_high();
  sda_low();
  bench::record(context_process(), true);
  EXPECT_EQ(read_sda(), 0);
  EXPECT_EQ(read_scl(), 1);
  // The delta bits (DCTS, DDSR) of the first read play no part.
  EXPECT_EQ(recorded(), (std::vector<Access>{R(msr, 0x13), R(msr, 0x10)}));
}

// Only the low 8 bits of the count are used: 300 gives 44 reads, 256 none.
TEST(SerialLines, DelayReadsTheReceiveBuffer) {
  for (auto [count, reads] : {std::pair{0, 0}, {12, 12}, {255, 255}, {256, 0}, {300, 44}}) {
    open_adapter("sim:ser@0x2f8", 0);
    EXPECT_EQ(set_port_delay(count), count);
    EXPECT_EQ(wait_port(), 0);
    EXPECT_EQ(recorded(), std::vector<Access>(reads, R(rbr, 0))) << count;
  }
}

TEST(SerialLines, StartIsLineWritesAndOneClockRead) {
  open_adapter("sim:ser@0x2f8,mcr=0x0b", 1);
  EXPECT_EQ(iic_start(), 0);
  EXPECT_EQ(recorded(), (std::vector<Access>{
                            R(mcr, 0x01), W(mcr, 0x01), R(rbr, 0),  // sda_high
                            R(mcr, 0x01), W(mcr, 0x03), R(rbr, 0),  // scl_high
                            R(msr, 0x31),                           // SCL is high
                            R(rbr, 0),                              // wait
                            R(mcr, 0x03), W(mcr, 0x02), R(rbr, 0),  // sda_low: start
                            R(rbr, 0),                              // wait
                            R(mcr, 0x02), W(mcr, 0x00), R(rbr, 0),  // scl_low
                        }));
  EXPECT_EQ(bus(), std::vector<BusEvent>{S()});
}

// The adapter is recognised by SCL following RTS and SDA following DTR.
TEST(SerialProbe, RegisterAccessesInOrder) {
  struct Case {
    const char* bench;
    int32_t result;
    std::vector<Access> accesses;
  };
  const Case cases[] = {
      {"sim:ser@0x2f8", 0x22,
       {R(mcr, 0x0B), W(mcr, 0x00), R(msr, 0x03), W(mcr, 0x01), R(msr, 0x22)}},
      // A UART with nothing attached: no modem input ever changes.
      {"sim:uart@0x2f8", 0,
       {R(mcr, 0x0B), W(mcr, 0x00), R(msr, 0x00), W(mcr, 0x01), R(msr, 0x00), W(mcr, 0x00), R(msr, 0x00),
        W(mcr, 0x0B), G(0x2F8, 7, 0)}},
      // No UART at all: the MSR floats high, SCL seems high while pulled low.
      {"sim:none", 0, {R(mcr, 0xFF), W(mcr, 0x00), R(msr, 0xFF), W(mcr, 0xFF), G(0x2F8, 7, 0)}},
      // SDA held low: DSR never comes, and after the first read nothing changes.
      {"sim:ser@0x2f8,stuck=sda", 0,
       {R(mcr, 0x0B), W(mcr, 0x00), R(msr, 0x01), W(mcr, 0x01), R(msr, 0x00), W(mcr, 0x00), R(msr, 0x00),
        W(mcr, 0x0B), G(0x2F8, 7, 0)}},
  };
  for (const Case& c : cases) {
    use_bench(c.bench);
    set_port_delay(0);
    std::vector<Access> expected{G(0x2F8, 7, 1)};
    expected.insert(expected.end(), c.accesses.begin(), c.accesses.end());
    EXPECT_EQ(init_iic(2), c.result ? 0x2F8 : 0) << c.bench;
    EXPECT_EQ(recorded(), expected) << c.bench;
    if (c.result) {
      bench::record(context_process(), true);
      EXPECT_EQ(iic_ok(), c.result);
    }
  }
}

TEST(SerialOpen, SearchTriesBothPortsAndGivesBackFailedOnes) {
  struct Case {
    const char* bench;
    int32_t found;
    std::vector<Access> accesses;
  };
  // A port that fails the probe gets back the MCR it had (an empty address
  // reads 0xFF) before its access is given back.
  const std::vector<Access> no_uart_2f8 = {G(0x2F8, 7, 1), R(0x2FC, 0xFF), W(0x2FC, 0), R(0x2FE, 0xFF),
                                           W(0x2FC, 0xFF), G(0x2F8, 7, 0)};
  const std::vector<Access> adapter_3f8 = {G(0x3F8, 7, 1), R(0x3FC, 0x0B), W(0x3FC, 0x00), R(0x3FE, 0x03),
                                           W(0x3FC, 0x01), R(0x3FE, 0x22)};
  auto join = [](std::vector<Access> a, const std::vector<Access>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"sim:ser@0x3f8", 0x3F8, join(no_uart_2f8, adapter_3f8)},
      {"sim:ser@0x2f8,ser@0x3f8", 0x2F8,
       {G(0x2F8, 7, 1), R(0x2FC, 0x0B), W(0x2FC, 0x00), R(0x2FE, 0x03), W(0x2FC, 0x01), R(0x2FE, 0x22)}},
      // Refused access is given back all the same, and the search goes on.
      {"sim:deny@0x2f8,ser@0x3f8", 0x3F8, join({G(0x2F8, 7, 1, -1), G(0x2F8, 7, 0)}, adapter_3f8)},
      {"sim:none", 0,
       join(no_uart_2f8, {G(0x3F8, 7, 1), R(0x3FC, 0xFF), W(0x3FC, 0), R(0x3FE, 0xFF), W(0x3FC, 0xFF),
                          G(0x3F8, 7, 0)})},
      // A UART with something else on COM2 keeps DTR, RTS and OUT2.
      {"sim:uart@0x2f8,ser@0x3f8,mcr=0x0b", 0x3F8,
       join({G(0x2F8, 7, 1), R(0x2FC, 0x0B), W(0x2FC, 0), R(0x2FE, 0x00), W(0x2FC, 0x01), R(0x2FE, 0x00),
             W(0x2FC, 0x00), R(0x2FE, 0x00), W(0x2FC, 0x0B), G(0x2F8, 7, 0)},
            adapter_3f8)},
      {"sim:deny", 0, {G(0x2F8, 7, 1, -1), G(0x2F8, 7, 0), G(0x3F8, 7, 1, -1), G(0x3F8, 7, 0)}},
  };
  for (const Case& c : cases) {
    use_bench(c.bench);
    set_port_delay(0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(init_iic(0), c.found) << c.bench;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.bench;
    EXPECT_EQ(recorded(), c.accesses) << c.bench;
    for (int port : {0x2F8, 0x3F8}) EXPECT_EQ(bench::granted(context_process(), port), port == c.found) << c.bench;
  }
}

TEST(SerialOpen, ExplicitModesChooseOnePort) {
  for (auto [mode, port] : {std::pair{1, 0x3F8}, {2, 0x2F8}, {5, 0x3F8}, {-1, 0x3F8}}) {
    use_bench("sim:ser@0x2f8,ser@0x3f8");
    EXPECT_EQ(init_iic(mode), port) << mode;
    EXPECT_EQ(recorded().front(), G(port, 7, 1)) << mode;
  }
}

TEST(SerialOpen, ExplicitPortFailingTheProbeIsGivenBack) {
  use_bench("sim:uart@0x3f8,mcr=0x0b");
  EXPECT_EQ(init_iic(1), 0);
  std::vector<Access> got = recorded();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(std::vector<Access>(got.end() - 2, got.end()), (std::vector<Access>{W(0x3FC, 0x0B), G(0x3F8, 7, 0)}));
  EXPECT_FALSE(bench::granted(context_process(), 0x3F8));
  EXPECT_EQ(deinit_iic(), -1);
}

TEST(SerialOpenDeathTest, RefusedExplicitPortEndsTheProcess) {
  use_bench("sim:deny@0x3f8");
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);  // the message is on standard output
        init_iic(1);
      },
      testing::ExitedWithCode(1), "^Sorry, dieses Programm muss als root ausgefuehrt werden\\.\n$");
}

// Closing writes back the MCR the port had before the probe touched it.
TEST(SerialClose, RestoresTheMcrFoundBeforeTheProbe) {
  use_bench("sim:uart@0x2f8,ser@0x3f8,mcr=0x0b");
  set_port_delay(0);
  ASSERT_EQ(init_iic(0), 0x3F8);
  EXPECT_EQ(port_read(0x3FC), 0x01);
  bench::record(context_process(), true);
  EXPECT_EQ(deinit_iic(), 0);
  EXPECT_EQ(recorded(), (std::vector<Access>{W(0x3FC, 0x0B), G(0x3F8, 7, 0)}));
  EXPECT_FALSE(bench::granted(context_process(), 0x3F8));
}

TEST(SerialClose, NoPortOpenTouchesNoPort) {
  use_bench("sim:none");
  ASSERT_EQ(init_iic(0), 0);
  bench::record(context_process(), true);
  EXPECT_EQ(deinit_iic(), -1);
  EXPECT_EQ(recorded(), std::vector<Access>{});
}

// Bytes and acknowledges as a chip on the bus sees them.
TEST(SerialBus, SendAndReadBytes) {
  open_adapter("sim:ser@0x2f8,tsa5055@0xc2,lock=0", 0);
  iic_start();
  EXPECT_EQ(iic_send_byte(0x1C2), 1);  // only bits 0-7 are sent
  EXPECT_EQ(iic_send_byte(0x55), 1);
  iic_stop();
  iic_start();
  EXPECT_EQ(iic_send_byte(0xA0), 0);  // nobody there
  iic_stop();
  iic_start();
  EXPECT_EQ(iic_send_byte(0xC3), 1);
  EXPECT_EQ(iic_read_byte(1), 0x40);  // SDA held low on the ninth clock
  EXPECT_EQ(iic_read_byte(0), 0x40);  // SDA left high
  iic_stop();
  EXPECT_EQ(bus(), (std::vector<BusEvent>{S(), Ack(0xC2), Ack(0x55), P(), S(), Nack(0xA0), P(), S(), Ack(0xC3),
                                          Ack(0x40), Nack(0x40), P()}));
  EXPECT_EQ(bench::chip(context_process(), 0xC2)->last_write, std::vector<int>{0x55});
  EXPECT_EQ(bench::chip(context_process(), 0xC2)->reads, 2);
  EXPECT_TRUE(bench::scl(context_process()) && bench::sda(context_process()));
}

// A chip stretching the clock is waited for; a clock that never rises is
// given up on, and the byte counts as not acknowledged.
TEST(SerialBus, ClockWaitsAreBounded) {
  open_adapter("sim:ser@0x2f8,tsa5055@0xc2,stretch=500", 3);
  iic_start();
  EXPECT_EQ(iic_send_byte(0xC2), 1);
  iic_stop();
  EXPECT_EQ(bus(), (std::vector<BusEvent>{S(), Ack(0xC2), P()}));

  open_adapter("sim:ser@0x2f8,tsa5055@0xc2,stuck=scl", 0);
  uint64_t before = bench::ticks(context_process());
  iic_start();
  EXPECT_EQ(iic_send_byte(0xC2), 0);
  iic_stop();
  EXPECT_EQ(bus(), std::vector<BusEvent>{});
  EXPECT_LT(bench::ticks(context_process()) - before, 12u * 20000u);
}

TEST(SerialHelpers, RawPortHelpersDoNothing) {
  open_adapter("sim:ser@0x2f8", 0);
  EXPECT_EQ(read_int(), 0);
  EXPECT_EQ(set_strobe(1), 0);
  EXPECT_EQ(byte_out(0x55), 0);
  EXPECT_EQ(byte_in(), 0);
  EXPECT_EQ(get_status(), 0);
  EXPECT_EQ(io_disable(), 0);
  EXPECT_EQ(io_enable(), 0);
  EXPECT_EQ(inp32(0x2FC), 0);
  EXPECT_EQ(out32(0x2FC, 0), 0);
  EXPECT_EQ(recorded(), std::vector<Access>{});
}

}  // namespace
