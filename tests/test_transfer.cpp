// SPDX-License-Identifier: MIT
// Messages on a bit-banged adapter, on both adapters' tables: what reaches
// the bus for each list of messages, and what the transfer reports.
#include <gtest/gtest.h>

#include <cerrno>
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "bus/transfer.h"
#include "bus/transport.h"
#include "port/port_value.h"
#include "util/context.h"

namespace {

struct Adapter {
  const char* adapter;
  const char* bench;
};

class Transfer : public testing::TestWithParam<Adapter> {
 protected:
  void SetUp() override {
    std::string description;
    TransportFailure why;
    ASSERT_EQ(transport_open(GetParam().bench, GetParam().adapter, 0, &bus_, &description, &why), 0) << why.line;
    EXPECT_EQ(description.substr(0, description.find(' ')), GetParam().adapter);
    bench::record(bus_.context, true);  // the bench looked at is the bus's own
  }
  void TearDown() override { transport_close(&bus_); }
  iic_transport bus_{};
};

TEST_P(Transfer, MessagesReachTheBusAsListed) {
  uint8_t write[] = {0x32, 0x00, 0xCE, 0x02};
  uint8_t other[] = {0x11, 0x22};
  uint8_t status = 0xEE;
  struct Case {
    const char* what;
    std::vector<iic_msg> messages;
    int acknowledged;
    std::vector<BusEvent> events;
  };
  const Case cases[] = {
      {"a write", {{0x61, 0, 4, write}}, 1, {S(), Ack(0xC2), Ack(0x32), Ack(0x00), Ack(0xCE), Ack(0x02), P()}},
      // The bytes after a missing acknowledge still go out, as the drivers send them.
      {"a write nobody takes", {{0x64, 0, 2, other}}, 0, {S(), Nack(0xC8), Nack(0x11), Nack(0x22), P()}},
      {"a read", {{0x61, iic_m_rd, 1, &status}}, 1, {S(), Ack(0xC3), Nack(0x00), P()}},
      // A repeated start between messages, one stop at the end.
      {"a write, then a read",
       {{0x61, 0, 4, write}, {0x61, iic_m_rd, 1, &status}},
       2,
       {S(), Ack(0xC2), Ack(0x32), Ack(0x00), Ack(0xCE), Ack(0x02), S(), Ack(0xC3), Nack(0x00), P()}},
      // A message not acknowledged ends the transfer: the next is not sent.
      {"a read nobody answers, then a write",
       {{0x64, iic_m_rd, 1, &status}, {0x61, 0, 4, write}},
       0,
       {S(), Nack(0xC9), P()}},
      {"a probe", {{0x62, 0, 0, nullptr}}, 1, {S(), Ack(0xC4), P()}},
  };
  for (const Case& c : cases) {
    bench::record(bus_.context, true);
    std::vector<iic_msg> messages = c.messages;
    EXPECT_EQ(bus_.ops->transfer(&bus_, messages.data(), static_cast<int>(messages.size())), c.acknowledged) << c.what;
    EXPECT_EQ(bus(bus_.context), c.events) << c.what;
  }
  EXPECT_EQ(status, 0x00);  // the byte the chip sent
}

TEST_P(Transfer, ProbeTellsWhoAnswers) {
  EXPECT_EQ(bus_.ops->probe(&bus_, 0x61, IicProbe::quick), 1);
  EXPECT_EQ(bus_.ops->probe(&bus_, 0x65, IicProbe::read), 0);
  EXPECT_EQ(bus(bus_.context), (std::vector<BusEvent>{S(), Ack(0xC2), P(), S(), Nack(0xCB), P()}));
}

INSTANTIATE_TEST_SUITE_P(BothAdapters, Transfer,
                         testing::Values(Adapter{"serial", "sim:ser@0x2f8,tsa5055@0xc2,tsa6057@0xc4"},
                                         Adapter{"parallel", "sim:lpt@0x278,tsa5055@0xc2,tsa6057@0xc4"}),
                         [](const testing::TestParamInfo<Adapter>& info) { return std::string(info.param.adapter); });

void host_handler(int) {}

// A host that opens a bus keeps its signals: its own SIGINT handler, and
// SIGPIPE as it had it, after a bus is opened, used and closed.
TEST(Signals, AHostKeepsItsOwnHandlers) {
  struct sigaction mine {}, before_pipe {}, after {}, after_pipe {};
  mine.sa_handler = host_handler;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &mine, nullptr), 0);
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &before_pipe), 0);
  for (const char* adapter : {"serial", "parallel"}) {
    iic_transport bus{};
    std::string description;
    TransportFailure why;
    ASSERT_EQ(transport_open("sim", adapter, 0, &bus, &description, &why), 0) << why.line;
    uint8_t write[] = {0x32, 0x00, 0xCE, 0x02};
    iic_msg m = {0x61, 0, 4, write};
    EXPECT_EQ(bus.ops->transfer(&bus, &m, 1), 1);
    transport_close(&bus);
  }
  ASSERT_EQ(sigaction(SIGINT, nullptr, &after), 0);
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &after_pipe), 0);
  EXPECT_EQ(after.sa_handler, &host_handler);
  EXPECT_EQ(after_pipe.sa_handler, before_pipe.sa_handler);
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction now {};
    ASSERT_EQ(sigaction(sig, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << sig;
  }
  signal(SIGINT, SIG_DFL);
}

// What a bench saw: its bus events, the bench of the bus that owns it.
std::vector<BusEvent> events_of(const iic_transport& t) { return bench::bus_events(t.context); }

// Several buses at once, each on its own bench: a message on one reaches
// only its own bench, and closing one leaves the other working. Each bench
// value is a bench of its own, even when the values are alike.
TEST(SeveralBuses, EachTalksToItsOwnBench) {
  iic_transport a{}, b{}, c{};
  std::string description;
  TransportFailure why;
  ASSERT_EQ(transport_open("sim:tsa5511@0xc2", "serial", 0, &a, &description, &why), 0) << why.line;
  ASSERT_EQ(transport_open("sim:lpt@0x278,tsa5511@0xc4", "parallel", 0, &b, &description, &why), 0) << why.line;
  ASSERT_EQ(transport_open("sim:tsa5511@0xc2", "serial", 0, &c, &description, &why), 0) << why.line;
  for (iic_transport* t : {&a, &b, &c}) bench::record(t->context, true);
  int answers[3][2];
  for (int i = 0; i < 3; ++i) {
    iic_transport* t = i == 0 ? &a : i == 1 ? &b : &c;
    int addresses[] = {0x61, 0x62};
    IicProbe hows[] = {IicProbe::quick, IicProbe::quick};
    transport_probe_all(t, addresses, hows, 2, answers[i]);
  }
  EXPECT_EQ(answers[0][0], 1);
  EXPECT_EQ(answers[0][1], 0);
  EXPECT_EQ(answers[1][0], 0);
  EXPECT_EQ(answers[1][1], 1);
  EXPECT_EQ(answers[2][0], 1);
  EXPECT_EQ(answers[2][1], 0);
  const std::vector<BusEvent> probed_first = {S(), Ack(0xC2), P(), S(), Nack(0xC4), P()};
  EXPECT_EQ(events_of(a), probed_first);
  EXPECT_EQ(events_of(b), (std::vector<BusEvent>{S(), Nack(0xC2), P(), S(), Ack(0xC4), P()}));
  EXPECT_EQ(events_of(c), probed_first);

  EXPECT_EQ(transport_close(&a), 0);
  EXPECT_EQ(a.ops, nullptr);
  EXPECT_EQ(a.context, nullptr);
  uint8_t write[] = {0x32, 0x00, 0xCE, 0x02};
  iic_msg m = {0x62, 0, 4, write};
  EXPECT_EQ(transport_transfer(&b, &m, 1), 1) << "the bus left open still talks to its own bench";
  EXPECT_EQ(transport_close(&b), 0);
  EXPECT_EQ(transport_close(&c), 0);
  EXPECT_EQ(transport_close(&c), 0) << "closing an empty transport does nothing";
}

// A transport that cannot be opened leaves nothing behind: the next opens.
TEST(SeveralBuses, ARefusedOpenLeavesNothing) {
  iic_transport t{};
  std::string description;
  TransportFailure why;
  EXPECT_EQ(transport_open("sim:nosuchitem", "", 0, &t, &description, &why), 2);
  EXPECT_EQ(why.line.rfind("IIC_PORT: ", 0), 0u) << why.line;
  EXPECT_EQ(why.error, EINVAL);
  EXPECT_EQ(t.ops, nullptr);
  EXPECT_EQ(t.context, nullptr);
  ASSERT_EQ(transport_open("sim", "", 0, &t, &description, &why), 0) << why.line;
  EXPECT_EQ(transport_close(&t), 0);
}

// A port value is read once per open: its traits asked first, as plltune
// asks them for its option checks, then the open, on every adapter.
TEST(SeveralBuses, AnOpenReadsItsPortValueOnce) {
  for (const char* adapter : {"", "serial", "parallel"}) {
    for (bool traits_first : {false, true}) {
      iic_transport t{};
      std::string description;
      TransportFailure why;
      const char* port = std::string(adapter) == "parallel" ? "sim:lpt@0x278,tsa5511@0xc4" : "sim:tsa5511@0xc2";
      uint64_t before = port_value_parses();
      if (traits_first) {
        const iic_transport_traits* traits = nullptr;
        ASSERT_EQ(transport_traits(port, &t, &traits, &why), 0) << why.line;
      }
      ASSERT_EQ(transport_open(port, adapter, 0, &t, &description, &why), 0) << why.line;
      EXPECT_EQ(port_value_parses() - before, 1u) << port << " on '" << adapter << "', traits first: " << traits_first;
      EXPECT_EQ(transport_close(&t), 0);
    }
  }
}

}  // namespace
