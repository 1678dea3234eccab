// SPDX-License-Identifier: MIT
// The shared helpers: a user's text quoted in a message, and the one parser
// of numbers.
#include <gtest/gtest.h>

#include <string>

#include "util/number.h"
#include "util/text.h"

namespace {

// Checks three helpers on tables of short texts: shown, which makes a text printable, and
// parse_number and parse_duration, which return whether they took a text and store the result
// through a pointer. The parsers' tables put accepted spellings beside near misses, so a looser
// parser fails too.
TEST(Shown, EscapesEveryByteOutsidePrintableAscii) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // A newline gets its short escape, other bytes two hexadecimal digits, and 50 characters are cut
  // to 40 plus dots. "\x9b" and "31m" are separate literals because a hexadecimal escape would
  // take in the digits 31.
  for (const Case& c : {Case{"ttyUSB0", "ttyUSB0"}, Case{"a\nb", "a\\nb"}, Case{"\x1b[2J", "\\x1b[2J"},
                        Case{"\x7f", "\\x7f"}, Case{"\x9b" "31m", "\\x9b31m"}, Case{"\xb2", "\\xb2"},
                        Case{std::string(50, 'x'), std::string(40, 'x') + "..."}}) {
    EXPECT_EQ(shown(c.text), c.shown) << c.shown;
  }
}

TEST(ParseNumber, DecimalOrHexadecimalInRange) {
  struct Case {
    const char* text;
    bool taken;
    int64_t value;
  };
  for (const Case& c : {Case{"0", true, 0}, Case{"255", true, 255}, Case{"0xff", true, 255}, Case{"0XFF", true, 255},
                        Case{"256", false, 0}, Case{"0x", false, 0}, Case{"", false, 0}, Case{"-1", false, 0},
                        Case{" 1", false, 0}, Case{"1k", false, 0}, Case{"0x1g", false, 0},
                        Case{"1234567890123", false, 0}}) {
    // -7 lies outside the bounds, so a parser that returned true without storing a value would be
    // noticed.
    int64_t value = -7;
    EXPECT_EQ(parse_number(c.text, 0, 255, &value), c.taken) << c.text;
    if (c.taken) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// A duration in the unit typed, bare digits in the caller's unit; only
// whole milliseconds, within the bounds.
TEST(ParseDuration, TheUnitTypedOrTheCallers) {
  struct Case {
    const char* text;
    int64_t bare_ms;
    bool taken;
    int64_t ms;
  };
  // bare_ms is the worth of a number without a unit: 0.5 is 500 ms at 1000, while 1.5 at 1 is no
  // whole millisecond and is refused. 61s and 60001 pass the upper bound, and the twenty nines
  // exceed 64 bits.
  for (const Case& c : {Case{"100", 1, true, 100}, Case{"100ms", 1, true, 100}, Case{"1.5s", 1, true, 1500},
                        Case{"0.001s", 1, true, 1}, Case{"0", 1, true, 0}, Case{"5", 1000, true, 5000},
                        Case{"5s", 1000, true, 5000}, Case{"500ms", 1000, true, 500}, Case{"0.5", 1000, true, 500},
                        Case{"0.0005s", 1, false, 0}, Case{"1.5", 1, false, 0}, Case{"61s", 1, false, 0},
                        Case{"60001", 1, false, 0}, Case{"99999999999999999999", 1, false, 0},
                        Case{"5 s", 1, false, 0}, Case{"5S", 1, false, 0}, Case{"5min", 1, false, 0},
                        Case{".5s", 1, false, 0}, Case{"5.s", 1, false, 0}, Case{"-5", 1, false, 0},
                        Case{"", 1, false, 0}, Case{"ms", 1, false, 0}}) {
    int64_t ms = -7;
    EXPECT_EQ(parse_duration(c.text, c.bare_ms, 0, 60000, &ms), c.taken) << c.text;
    if (c.taken) {
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
}

}  // namespace
