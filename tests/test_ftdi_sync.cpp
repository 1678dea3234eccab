// SPDX-License-Identifier: MIT
// The FTDI synchronous bit-bang transport against a model of the chip's
// rule (each byte written is driven after the pins are sampled) with an I2C
// chip on its pins: what the transport reports, what the chip received, and
// that the chip's buffer is never overrun.
#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "bus/ftdi_sync.h"

namespace {

// An I2C chip: acknowledges its address and the bytes written (up to
// ack_bytes of them), answers reads with status.
struct Chip {
  int address = 0x61;
  int ack_bytes = 1000;
  uint8_t status = 0x40;
  std::vector<int> received;
  int starts = 0;

  enum class Phase { idle, address, write, read, ack, ignore } phase = Phase::idle;
  Phase after_ack = Phase::idle;
  int bits = 0, shift = 0, sending = 0;
  bool pulls = false;  // holds SDA low

  void start() {
    ++starts;
    phase = Phase::address;
    bits = shift = 0;
    pulls = false;
  }
  void stop() {
    phase = Phase::idle;
    pulls = false;
  }
  void rise(bool sda) {
    if (phase == Phase::address || phase == Phase::write) {
      shift = shift << 1 | (sda ? 1 : 0);
      ++bits;
    } else if (phase == Phase::read && bits == 9) {
      after_ack = sda ? Phase::ignore : Phase::read;  // the master's acknowledge
      bits = 10;
    }
  }
  void fall() {
    if (phase == Phase::ack) {  // the acknowledge clock is over
      pulls = false;
      phase = after_ack;
      bits = shift = 0;
      if (phase == Phase::read) send_bit();
      return;
    }
    if ((phase == Phase::address || phase == Phase::write) && bits == 8) {
      bool ours = (shift >> 1) == address;
      bool ack = phase == Phase::address ? ours
                                         : static_cast<int>(received.size()) < ack_bytes;
      if (phase == Phase::address) {
        after_ack = !ours ? Phase::ignore : (shift & 1) ? Phase::read : Phase::write;
        sending = status;
      } else {
        received.push_back(shift);
        after_ack = Phase::write;
      }
      phase = ack ? Phase::ack : Phase::ignore;
      if (ack) pulls = true;
      return;
    }
    if (phase == Phase::read) {
      if (bits < 8) {
        send_bit();
      } else if (bits == 8) {
        pulls = false;  // released for the master's acknowledge
        bits = 9;
      } else if (bits == 10) {
        phase = after_ack;
        bits = 0;
        if (phase == Phase::read) send_bit();
      }
    }
  }
  void send_bit() {
    pulls = ((sending >> (7 - bits)) & 1) == 0;
    ++bits;
  }
};

// The FTDI chip in synchronous bit-bang mode, its pins wired to the bus.
struct Model {
  explicit Model(FtdiPins p) : pins(p), out(p.inverted ? 0x00 : 0xFF) {}
  FtdiPins pins;
  int window = 128;
  bool samples_before_driving = true;  // the chip's rule; false only to show the transport relies on it
  bool scl_stuck = false;
  bool sda_stuck = false;
  Chip chip;
  uint8_t out;  // the pins as driven: both lines released at first
  bool sda = true, scl = true;
  std::deque<uint8_t> fifo;
  int unread = 0, most_unread = 0;
  int writes = 0;  // round trips: the transport reads back after each write
  int states = 0;  // written
  // States that moved SDA together with SCL: the two pins pass through
  // separate gates, so SDA may move first and make a start or a stop.
  int sda_with_scl = 0;

  bool released(uint8_t bits, uint8_t mask) const { return ((bits & mask) != 0) != pins.inverted; }
  uint8_t sample() const {
    uint8_t s = out;
    s &= static_cast<uint8_t>(~(pins.sda_in | pins.scl_in));
    if (sda != pins.inverted) s |= pins.sda_in;
    if (scl != pins.inverted) s |= pins.scl_in;
    return s;
  }
  void drive(uint8_t b) {
    out = b;
    for (int round = 0; round < 3; ++round) {
      bool new_scl = released(out, pins.scl_out) && !scl_stuck;
      bool new_sda = released(out, pins.sda_out) && !chip.pulls && !sda_stuck;
      if (new_scl == scl && new_sda == sda) return;
      bool was_scl = scl, was_sda = sda;
      scl = new_scl;
      sda = new_sda;
      if (was_scl && scl && was_sda && !sda) chip.start();
      if (was_scl && scl && !was_sda && sda) chip.stop();
      if (!was_scl && scl) chip.rise(sda);
      if (was_scl && !scl) chip.fall();
    }
  }
  int write(const uint8_t* bytes, int count) {
    ++writes;
    for (int i = 0; i < count; ++i) {
      if (unread >= 256) return -EIO;  // the chip's buffer towards the host is full: the transfer stalls
      if (samples_before_driving) fifo.push_back(sample());
      bool moves_scl = released(out, pins.scl_out) != released(bytes[i], pins.scl_out);
      bool moves_sda = released(out, pins.sda_out) != released(bytes[i], pins.sda_out);
      sda_with_scl += moves_scl && moves_sda;
      ++states;
      drive(bytes[i]);
      if (!samples_before_driving) fifo.push_back(sample());
      most_unread = std::max(most_unread, ++unread);
    }
    return 0;
  }
  int read(uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
      if (fifo.empty()) return -EIO;
      bytes[i] = fifo.front();
      fifo.pop_front();
      --unread;
    }
    return 0;
  }
  FtdiStream stream(int hold = 1) {
    return {[](void* m, const uint8_t* b, int n) { return static_cast<Model*>(m)->write(b, n); },
            [](void* m, uint8_t* b, int n) { return static_cast<Model*>(m)->read(b, n); },
            this,
            window,
            hold,
            pins,
            [](void* m) { return static_cast<Model*>(m)->out; }};
  }
};

TEST(FtdiSync, PinsAreTheSerialAdaptersLines) {
  FtdiPins cable = ftdi_serial_pins(false);
  EXPECT_EQ(cable.sda_out, 0x10);  // DTR#
  EXPECT_EQ(cable.scl_out, 0x04);  // RTS#
  EXPECT_EQ(cable.sda_in, 0x20);   // DSR#
  EXPECT_EQ(cable.scl_in, 0x08);   // CTS#
  EXPECT_TRUE(cable.inverted);
  EXPECT_FALSE(ftdi_serial_pins(true).inverted);
  EXPECT_EQ(ftdi_output_mask(cable), 0x14);
}

// The baud rate divisor for a bus state rate: a state is one cycle of 16
// times the baud rate, 3 MHz / (n + k/8); k's code (0, 1/2, 1/4, 1/8, 3/8,
// 5/8, 3/4, 7/8 for 0 to 7) split over bits 14-15 of wValue and bit 0 of
// wIndex. Worked out by hand across the whole range.
TEST(FtdiSync, ClockDivisorAcrossTheRange) {
  struct Case {
    long rate;
    long eighths;  // the divisor n + k/8, in eighths
    int value, index;
    double set;    // the rate it gives
  };
  const Case cases[] = {
      {2930, 131058, 49150, 0, 2930.0},      // 16382 2/8: the lowest rate
      {3000, 128000, 16000, 0, 3000.0},
      {9000, 42667, 5333, 1, 8999.9},        // 5333 3/8: code 4
      {11000, 34909, 20747, 1, 11000.0},     // 4363 5/8: code 5
      {13000, 29538, 36460, 0, 13000.2},     // 3692 2/8: code 2
      {25000, 15360, 1920, 0, 25000.0},      // the default: 48 MHz / 25000
      {33000, 11636, 17838, 0, 33001.0},     // 1454 4/8: code 1
      {41000, 9366, 33938, 1, 40999.4},      // 1170 6/8: code 6
      {47958, 8007, 50152, 1, 47958.0},      // 1000 7/8: code 7
      {51000, 7529, 50093, 0, 51002.8},      // 941 1/8: code 3
      {100000, 3840, 480, 0, 100000.0},
      {170000, 2259, 282, 1, 169986.7},      // 282 3/8
      {190000, 2021, 16636, 1, 190004.9},    // 252 5/8
      {200000, 1920, 240, 0, 200000.0},      // the highest: SCL at 100 kHz
  };
  for (const Case& c : cases) {
    FtdiClock clock = ftdi_clock(c.rate);
    EXPECT_EQ(clock.eighths, c.eighths) << c.rate;
    EXPECT_EQ(clock.value, c.value) << c.rate;
    EXPECT_EQ(clock.index, c.index) << c.rate;
    EXPECT_NEAR(clock.rate, c.set, 0.1) << c.rate;
  }
}

TEST(FtdiSync, MessagesAgainstTheModel) {
  struct Case {
    const char* what;
    int address;    // of the message
    bool read;
    int length;
    int ack_bytes;  // the chip acknowledges this many written bytes
    bool scl_stuck;
    int hold;
    int acknowledged;
    std::vector<int> received;  // by the chip
  };
  const Case cases[] = {
      {"a write", 0x61, false, 4, 1000, false, 1, 1, {0x32, 0x00, 0xCE, 0x02}},
      {"no acknowledge on the address", 0x63, false, 4, 1000, false, 1, 0, {}},
      {"no acknowledge mid-message: the bytes go on", 0x61, false, 4, 2, false, 1, 0, {0x32, 0x00, 0xCE}},
      {"a read", 0x61, true, 1, 1000, false, 1, 1, {}},
      {"longer than one window", 0x61, false, 24, 1000, false, 2, 1, {}},
      {"SCL stuck low: said as such, as on a bit-banged adapter", 0x61, false, 4, 1000, true, 1, -ETIMEDOUT, {}},
  };
  for (bool ttl : {false, true}) {
    for (const Case& c : cases) {
      Model m(ftdi_serial_pins(ttl));
      m.scl_stuck = c.scl_stuck;
      m.chip.ack_bytes = c.ack_bytes;
      std::vector<uint8_t> data = {0x32, 0x00, 0xCE, 0x02};
      if (c.length > 4) {
        data.clear();
        for (int i = 0; i < c.length; ++i) data.push_back(static_cast<uint8_t>(i * 7));
      }
      if (c.read) data.assign(1, 0xEE);
      iic_msg msg = {static_cast<uint16_t>(c.address), static_cast<uint16_t>(c.read ? iic_m_rd : 0),
                     static_cast<uint16_t>(data.size()), data.data()};
      std::string what = std::string(c.what) + (ttl ? " (ttl)" : " (cable)");
      EXPECT_EQ(ftdi_transfer(m.stream(c.hold), &msg, 1), c.acknowledged) << what;
      if (c.length > 4) {
        EXPECT_EQ(m.chip.received.size(), data.size()) << what;
      } else if (!c.scl_stuck) {
        EXPECT_EQ(m.chip.received, c.received) << what;
      }
      if (c.read) {
        EXPECT_EQ(data[0], 0x40) << what;
      }
      EXPECT_LE(m.most_unread, m.window) << what;
      EXPECT_TRUE(m.sda && (m.scl || c.scl_stuck)) << what << ": the bus is left idle";
    }
  }
}

// A write, then a read after a repeated start; and the one-byte offset: a
// chip read as if its samples came with the bytes that drove them gives
// acknowledges that are not there.
TEST(FtdiSync, RepeatedStartAndTheOneByteOffset) {
  Model m(ftdi_serial_pins(false));
  uint8_t write[] = {0x32, 0x00, 0xCE, 0x02};
  uint8_t status = 0;
  iic_msg msgs[] = {{0x61, 0, 4, write}, {0x61, iic_m_rd, 1, &status}};
  EXPECT_EQ(ftdi_transfer(m.stream(), msgs, 2), 2);
  EXPECT_EQ(m.chip.starts, 2);
  EXPECT_EQ(status, 0x40);

  Model wrong(ftdi_serial_pins(false));
  wrong.samples_before_driving = false;
  EXPECT_EQ(ftdi_transfer(wrong.stream(), msgs, 1), 0);
}

// The bus functions of the C API, one round trip per byte: the start goes
// with the byte after it, the stop on its own.
TEST(FtdiSync, ByteFunctionsOneRoundTripEach) {
  struct Case {
    const char* what;
    std::vector<int> bytes;     // sent after the start
    int ack_bytes;              // the chip acknowledges this many written bytes
    std::vector<int> acks;      // what iic_send_byte returns for each
    std::vector<int> received;  // by the chip
  };
  const Case cases[] = {
      {"the chip's address and four bytes", {0xC2, 0x32, 0x00, 0xCE, 0x02}, 1000, {1, 1, 1, 1, 1}, {0x32, 0x00, 0xCE, 0x02}},
      {"another address", {0xC6, 0x32}, 1000, {0, 0}, {}},
      {"no acknowledge after the second byte", {0xC2, 0x32, 0x00, 0xCE}, 2, {1, 1, 1, 0}, {0x32, 0x00, 0xCE}},
  };
  for (bool ttl : {false, true}) {
    for (const Case& c : cases) {
      Model m(ftdi_serial_pins(ttl));
      m.chip.ack_bytes = c.ack_bytes;
      FtdiStream s = m.stream();
      std::string what = std::string(c.what) + (ttl ? " (ttl)" : " (cable)");
      EXPECT_EQ(ftdi_start(s), 0);
      EXPECT_EQ(m.writes, 0) << what << ": the start waits for its byte";
      std::vector<int> acks;
      for (int b : c.bytes) acks.push_back(ftdi_send_byte(s, b));
      EXPECT_EQ(ftdi_stop(s), 0);
      EXPECT_EQ(acks, c.acks) << what;
      EXPECT_EQ(m.chip.received, c.received) << what;
      EXPECT_EQ(m.chip.starts, 1) << what;
      EXPECT_EQ(m.writes, static_cast<int>(c.bytes.size()) + 1) << what;
      EXPECT_TRUE(m.sda && m.scl) << what << ": the bus is left idle";
    }
  }
  // A status read: address, then the byte without the master's acknowledge.
  Model m(ftdi_serial_pins(false));
  FtdiStream s = m.stream();
  ftdi_start(s);
  EXPECT_EQ(ftdi_send_byte(s, 0xC3), 1);
  EXPECT_EQ(ftdi_read_byte(s, 0), 0x40);
  ftdi_stop(s);
  EXPECT_EQ(m.writes, 3);
  EXPECT_TRUE(m.sda && m.scl);
  // A start held back goes out before the lines are touched another way.
  ftdi_start(s);
  ftdi_settle(s);
  EXPECT_EQ(m.writes, 4);
  EXPECT_EQ(m.chip.starts, 2);
}

// SDA never moves in a state that moves SCL, in any kind of message, probe
// or byte function, with the chip answering and without it; the chip
// receives what was sent all the same.
TEST(FtdiSync, SdaHeldWhileSclMoves) {
  uint8_t write[] = {0x32, 0x00, 0xCE, 0x02};
  uint8_t bytes[3] = {};
  for (bool ttl : {false, true}) {
    for (int address : {0x61, 0x63}) {
      SCOPED_TRACE(std::to_string(address) + (ttl ? " (ttl)" : " (cable)"));
      Model m(ftdi_serial_pins(ttl));
      FtdiStream s = m.stream();
      uint16_t a = static_cast<uint16_t>(address);
      iic_msg single[] = {{a, 0, 4, write}};
      iic_msg combined[] = {{a, 0, 4, write}, {a, iic_m_rd, 3, bytes}, {a, 0, 0, nullptr}};
      ftdi_transfer(s, single, 1);
      ftdi_transfer(s, combined, 3);
      const int addresses[] = {0x03, 0x60, 0x61, 0x62, 0x77};
      const IicProbe hows[] = {IicProbe::quick, IicProbe::read, IicProbe::quick, IicProbe::read, IicProbe::quick};
      int answers[5] = {};
      EXPECT_EQ(ftdi_probe_many(s, addresses, hows, 5, answers), 0);
      ftdi_start(s);
      ftdi_send_byte(s, address << 1 | 1);
      ftdi_read_byte(s, 1);
      ftdi_read_byte(s, 0);
      ftdi_stop(s);
      ftdi_start(s);
      ftdi_send_byte(s, address << 1);
      ftdi_send_byte(s, 0x55);
      ftdi_start(s);  // a repeated start
      ftdi_send_byte(s, 0xAA);
      ftdi_stop(s);
      EXPECT_GT(m.states, 300);
      EXPECT_EQ(m.sda_with_scl, 0);
      EXPECT_EQ(m.chip.received.size(), address == 0x61 ? 9u : 0u);
      EXPECT_TRUE(m.sda && m.scl) << "the bus is left idle";
    }
  }
}

// Probes packed into windows: each address answers on its own, a read
// probe as well as a quick write, the chip's buffer is never overrun, and
// a scan of every address takes far fewer round trips than probes.
TEST(FtdiSync, ProbesShareTheWindows) {
  Model m(ftdi_serial_pins(false));
  std::vector<int> addresses;
  std::vector<IicProbe> hows;
  for (int a = 0x03; a <= 0x77; ++a) {
    addresses.push_back(a);
    bool eeprom = (a >= 0x30 && a <= 0x37) || (a >= 0x50 && a <= 0x5F);
    hows.push_back(eeprom ? IicProbe::read : IicProbe::quick);
  }
  hows[0x61 - 0x03] = IicProbe::read;
  std::vector<int> answers(addresses.size(), -1);
  int n = static_cast<int>(addresses.size());
  EXPECT_EQ(ftdi_probe_many(m.stream(), addresses.data(), hows.data(), n, answers.data()), 0);
  for (int i = 0; i < n; ++i) EXPECT_EQ(answers[i], addresses[i] == 0x61 ? 1 : 0) << addresses[i];
  EXPECT_EQ(m.chip.starts, n);
  EXPECT_LE(m.most_unread, m.window);
  EXPECT_LE(m.writes, 40);
  EXPECT_EQ(m.sda_with_scl, 0);
  EXPECT_TRUE(m.sda && m.scl);
}

// A line stuck low is no bus: no message, no probe and no byte is
// reported as acknowledged; a clock that never rises is said as such
// (-ETIMEDOUT), a data line stuck low as no answer.
TEST(FtdiSync, StuckLineIsNoBus) {
  for (bool sda : {true, false}) {
    SCOPED_TRACE(sda ? "SDA stuck low" : "SCL stuck low");
    Model m(ftdi_serial_pins(false));
    m.sda_stuck = sda;
    m.scl_stuck = !sda;
    uint8_t write[] = {0x32, 0x00, 0xCE, 0x02};
    uint8_t status = 0;
    iic_msg msgs[] = {{0x61, 0, 4, write}, {0x61, iic_m_rd, 1, &status}};
    EXPECT_EQ(ftdi_transfer(m.stream(), msgs, 2), sda ? 0 : -ETIMEDOUT);
    const int addresses[] = {0x60, 0x61};
    const IicProbe hows[] = {IicProbe::quick, IicProbe::read};
    int answers[2] = {-1, -1};
    EXPECT_EQ(ftdi_probe_many(m.stream(), addresses, hows, 2, answers), sda ? 0 : -ETIMEDOUT);
    if (sda) {
      EXPECT_EQ(answers[0], 0);
      EXPECT_EQ(answers[1], 0);
    }
  }
}

}  // namespace
