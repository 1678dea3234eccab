// SPDX-License-Identifier: MIT
// Text of the user's in a one-line message.
#ifndef PLLTUNE_UTIL_TEXT_H
#define PLLTUNE_UTIL_TEXT_H

#include <cstddef>
#include <string>

// The text with control characters and every byte outside printable ASCII
// escaped (\n, \xNN), cut with "..." after about max characters: a message
// quoting it stays one line of bounded size, and no byte of it reaches a
// terminal as a control.
std::string shown(const std::string& text, size_t max = 40);

#endif
