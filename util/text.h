// SPDX-License-Identifier: MIT
// Text of the user's in a one-line message.
#ifndef PLLTUNE_UTIL_TEXT_H
#define PLLTUNE_UTIL_TEXT_H

#include <cstddef>
#include <string>
#include <vector>

// The text with control characters and every byte outside printable ASCII
// escaped (\n, \xNN), cut with "..." after about max characters: a message
// quoting it stays one line of bounded size, and no byte of it reaches a
// terminal as a control.
std::string shown(const std::string& text, size_t max = 40);

// Of names, the one closest to what was typed (case aside, by the fewest
// letters changed, added or dropped), when it is close enough to be what
// was meant: at most one change in a short word, two in a longer one. ""
// when none is.
std::string nearest_name(const std::string& typed, const std::vector<std::string>& names);

// The words as a sentence lists them: "a, b and c" (last: " or ", or ", "
// for a plain list).
std::string listed(const std::vector<std::string>& words, const char* last = " and ");

// " (did you mean NAME?)" for the nearest name, or "".
std::string did_you_mean(const std::string& typed, const std::vector<std::string>& names);

#endif
