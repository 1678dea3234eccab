// SPDX-License-Identifier: MIT
// The program's voice on standard error: every line it says there starts
// with its name.
#ifndef PLLTUNE_UTIL_SAY_H
#define PLLTUNE_UTIL_SAY_H

#include <string>

// Set once at start; a program that never sets it speaks without a name.
// Setting it makes the notices of the layers below (util/notice.h) said.
void set_program_name(const char* name);
const char* program_name();

// Standard output flushed first, then "NAME: line" on standard error.
void say(const std::string& line);

#endif
