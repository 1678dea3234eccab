// SPDX-License-Identifier: MIT
// A user's text quoted in a message.
#include "util/text.h"

#include <algorithm>
#include <vector>

#include <cstdio>

// Builds the parts of a one-line message: a quoted text, a name suggestion and a word list. For a
// suggestion, did_you_mean wraps the name picked by nearest_name, which scores the candidates with
// distance on lowered copies. No state is kept between calls.
std::string shown(const std::string& text, size_t max) {
  std::string out;
  size_t i = 0;
  // The limit is tested before a byte is added, so an escape is never split: 39 characters and a
  // \x9b give 43, then "...".
  for (; i < text.size() && out.size() < max; ++i) {
    // Where char is signed, 0x9B would otherwise reach %02x as ffffff9b.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {  // controls, and bytes a terminal may take for controls (0x9B)
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (i < text.size()) out += "...";
  return out;
}

namespace {

std::string lowered(const std::string& text) {
  std::string out;
  for (char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// Letters changed, added, dropped or swapped with the next (the optimal
// string alignment distance): "ccri" is one from "ccir".
size_t distance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i letters of a and the first j of b.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // For "ccri" and "ccir", d[4][4] is d[2][2] + 1 = 1, not two changes.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string nearest_name(const std::string& typed, const std::vector<std::string>& names) {
  if (typed.size() > 64) return "";
  std::string best;
  size_t best_distance = typed.size() < 5 ? 1 : 2;
  for (const std::string& name : names) {
    size_t d = distance(lowered(typed), lowered(name));
    // The first match may equal the limit; later ones must be closer, so a tie keeps the earlier
    // name.
    if (d <= best_distance && (best.empty() || d < best_distance)) {
      best = name;
      best_distance = d;
    }
  }
  return best;
}

std::string did_you_mean(const std::string& typed, const std::vector<std::string>& names) {
  std::string name = nearest_name(typed, names);
  return name.empty() ? "" : " (did you mean " + name + "?)";
}

std::string listed(const std::vector<std::string>& words, const char* last) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) text += (i == 0 ? "" : i + 1 == words.size() ? last : ", ") + words[i];
  return text;
}
