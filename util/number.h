// SPDX-License-Identifier: MIT
// Numbers and frequencies as users type them, for every program and for the
// bench's configuration alike.
#ifndef PLLTUNE_UTIL_NUMBER_H
#define PLLTUNE_UTIL_NUMBER_H

#include <cstdint>
#include <string>

// A whole number: decimal digits, or 0x and hexadecimal digits; no sign, no
// blank, no octal. true when it is one from low to high.
bool parse_number(const std::string& text, int64_t low, int64_t high, int64_t* value);

// A duration: decimal digits with an optional fraction and a unit, ms or
// s ("100ms", "5s", "0.5s"); bare digits are in the unit given,
// milliseconds (1) or seconds (1000). true when it comes to a whole number
// of milliseconds from low to high.
bool parse_duration(const std::string& text, int64_t bare_ms, int64_t low, int64_t high, int64_t* ms);

// A frequency: decimal digits with an optional fraction, an optional
// exponent (1.6e9), and an optional unit k, M or G in any case, with or
// without Hz, after at most one blank ("1.6G", "1.6g", "401.95MHz",
// "1600 MHz", "100012.5k"). It must come to a whole number of hertz. unit
// receives the power of ten of the unit typed (0, 3, 6 or 9) for messages
// in the user's unit. false on anything else, why then saying which part
// could not be read.
bool parse_hertz(const std::string& text, int64_t* hz, int* unit);
bool parse_hertz(const std::string& text, int64_t* hz, int* unit, std::string* why);

// Whether a frequency as parse_hertz read it says its unit: one is typed
// (k, M, G, or Hz), or it is 0 or less, or at least 1 MHz. Bare digits below 1 MHz
// are more likely MHz (or, for a step, kHz) typed without the unit: then
// the message that names the reading probably meant, "1280: a frequency
// needs a unit: 1280M?"; else "".
std::string unit_missing(const std::string& text, int64_t hz, int unit);

// Hertz written in a unit of 10^unit Hz, as short as exact: "1600", "401.95".
std::string in_unit(int64_t hz, int unit);
const char* unit_name(int unit);  // "Hz", "kHz", "MHz", "GHz"

#endif
