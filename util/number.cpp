// SPDX-License-Identifier: MIT
// One parser for numbers and one for frequencies.
#include "util/number.h"

#include <strings.h>

#include "util/text.h"

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// With position 0, rfind can only match at the very start, so the rest of the text is never
// searched.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// Works in integers: 0.5s is whole 0, fraction 5 and scale 10, giving 5 * 1000 / 10 = 500 ms.
bool parse_duration(const std::string& text, int64_t bare_ms, int64_t low, int64_t high, int64_t* ms) {
  size_t i = 0;
  int64_t whole = 0, fraction = 0, scale = 1;
  // Stopping once whole passes high keeps a long run of digits from overflowing; the check against
  // high below then refuses it.
  for (; i < text.size() && digit(text[i]) && whole <= high; ++i) whole = whole * 10 + (text[i] - '0');
  if (i == 0) return false;
  if (i < text.size() && text[i] == '.') {
    size_t first = ++i;
    // Reads at most six fraction digits. A seventh stays in the text, becomes part of the unit and
    // is refused there.
    for (; i < text.size() && digit(text[i]) && scale < 1000000; ++i, scale *= 10) fraction = fraction * 10 + (text[i] - '0');
    if (i == first) return false;
  }
  std::string unit = text.substr(i);
  // An unknown unit gives 0, which the next line refuses.
  int64_t per = unit.empty() ? bare_ms : unit == "ms" ? 1 : unit == "s" ? 1000 : 0;
  if (per == 0 || whole > high) return false;
  if (fraction * per % scale != 0) return false;  // not a whole millisecond
  *ms = whole * per + fraction * per / scale;
  // *ms is already written here, so a value out of range still reaches the caller's variable along
  // with false.
  return *ms >= low && *ms <= high;
}

bool parse_hertz(const std::string& text, int64_t* hz, int* unit) {
  std::string why;
  return parse_hertz(text, hz, unit, &why);
}

// Digits gather in one integer while decimals counts those after the point, so nothing is rounded:
// 401.95MHz is 40195 with 2 decimals, and 6 - 2 = 4 more tens make 401950000. hz and unit are
// written only on success.
bool parse_hertz(const std::string& text, int64_t* hz, int* unit, std::string* why) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  int64_t mantissa = 0;
  int decimals = 0;
  bool any = false;
  auto refuse = [why](const char* what) {
    *why = what;
    return false;
  };
  *why = "not a number";
  // The limit is the value, not the count of digits: every hertz up to
  // INT64_MAX can be typed out whole, as in_unit() writes it.
  auto take = [&mantissa](char c) {
    // Tested before multiplying, since signed overflow is undefined. After 922337203685477580 a 7
    // still fits and an 8 is refused.
    if (mantissa > (INT64_MAX - (c - '0')) / 10) return false;
    mantissa = mantissa * 10 + (c - '0');
    return true;
  };
  for (; i < text.size() && digit(text[i]); ++i, any = true) {
    if (!take(text[i])) return refuse("too many digits");
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    bool fraction = false;
    for (; i < text.size() && digit(text[i]); ++i, fraction = true) {
      if (!take(text[i])) return refuse("too many digits");
      ++decimals;
    }
    if (!fraction) return refuse("no digit after the point");
  }
  // Only digits before the point set any, so ".5" ends here as "not a number".
  if (!any) return false;
  // An exponent: 1.6e9, 16E+8.
  int exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    bool minus = j < text.size() && text[j] == '-';
    if (j < text.size() && (text[j] == '-' || text[j] == '+')) ++j;
    size_t first = j;
    for (; j < text.size() && digit(text[j]) && j - first < 3; ++j) exponent = exponent * 10 + (text[j] - '0');
    if (j == first) return refuse("no digits in the exponent");
    // Checked before the sign is applied, so e-19 is refused as well.
    if (exponent > 18) return refuse("an exponent above 18");
    if (minus) exponent = -exponent;
    i = j;
  }
  // The unit in any case, with or without Hz, after at most one blank:
  // 1.6G, 1.6g, 1600MHz, 1600 mhz, 100k.
  std::string rest = text.substr(i);
  if (!rest.empty() && rest[0] == ' ') rest = rest.substr(1);
  int power = 0;
  std::string lowered;
  for (char c : rest) lowered += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (!lowered.empty() && (lowered[0] == 'k' || lowered[0] == 'm' || lowered[0] == 'g')) {
    power = lowered[0] == 'k' ? 3 : lowered[0] == 'm' ? 6 : 9;
    lowered = lowered.substr(1);
  }
  if (!lowered.empty() && lowered != "hz") {
    *why = "unknown unit '" + shown(rest) + "' (k, M or G, in any case, with or without Hz)";
    return false;
  }
  int places = power + exponent;
  // Also reached with a negative exponent: 16000e-3 has 0 decimals and -3 places, so three zeros
  // are dropped and 16 is left.
  if (decimals > places) {
    // The digits beyond the whole hertz must be zeros.
    for (; decimals > places; --decimals) {
      if (mantissa % 10 != 0) return refuse("not a whole number of hertz");
      mantissa /= 10;
    }
  }
  for (int p = decimals; p < places; ++p) {
    // A mantissa of 0 passes whatever the exponent.
    if (mantissa > INT64_MAX / 10) return refuse("too large");
    mantissa *= 10;
  }
  *hz = negative ? -mantissa : mantissa;
  *unit = power;
  why->clear();
  return true;
}

std::string unit_missing(const std::string& text, int64_t hz, int unit) {
  // parse_hertz reports unit 0 for both "1280" and "1280Hz", so only the text tells them apart.
  bool says_hz = text.size() >= 2 && strcasecmp(text.c_str() + text.size() - 2, "hz") == 0;
  // Below 0 no unit makes a frequency a tuner can take.
  if (unit != 0 || says_hz || hz <= 0 || hz >= 1000000) return "";
  // A tuner's frequency in MHz is at most a few thousand; more is a step in kHz.
  const char* meant = hz * 1000000 <= 3000000000LL ? "M" : "k";
  // 1280 as MHz is within 3 GHz, so M is suggested; 62500 is beyond it and gets k.
  return shown(text) + ": a frequency needs a unit: " + shown(text) + meant + "?";
}

const char* unit_name(int unit) {
  switch (unit) {
    case 3: return "kHz";
    case 6: return "MHz";
    case 9: return "GHz";
    default: return "Hz";
  }
}

std::string in_unit(int64_t hz, int unit) {
  int64_t scale = 1;
  for (int i = 0; i < unit; ++i) scale *= 10;
  std::string sign = hz < 0 ? "-" : "";
  // Negated as unsigned, because the lowest int64_t has no positive counterpart.
  uint64_t magnitude = hz < 0 ? 0 - static_cast<uint64_t>(hz) : static_cast<uint64_t>(hz);
  std::string text = sign + std::to_string(magnitude / static_cast<uint64_t>(scale));
  uint64_t fraction = magnitude % static_cast<uint64_t>(scale);
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Restores the leading zeros to_string loses: 1050000 in MHz leaves 50000, padded to 050000,
    // and so reads 1.05.
    digits = std::string(static_cast<size_t>(unit) - digits.size(), '0') + digits;
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

bool parse_number(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  bool hex = starts_with(text, "0x") || starts_with(text, "0X");
  std::string body = hex ? text.substr(2) : text;
  // Twelve digits, leading zeros included, stay below 2^48 even in hexadecimal, so v cannot
  // overflow. A lone "0x" leaves an empty body.
  if (body.empty() || body.size() > 12) return false;
  int64_t v = 0;
  for (char c : body) {
    int d;
    if (digit(c)) {
      d = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    v = v * (hex ? 16 : 10) + d;
  }
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

