// SPDX-License-Identifier: MIT
// A line the layers below the programs have for the person at the program
// (a hint about the port, a file that could not be finished). A program
// says it on standard error (util/say.h); in a library's host it goes
// nowhere, and what matters reaches the caller as an error instead.
#ifndef PLLTUNE_UTIL_NOTICE_H
#define PLLTUNE_UTIL_NOTICE_H

#include <string>

void notice(const std::string& line);

// Where notices go: set by a program that speaks (set_program_name).
void notice_to(void (*sink)(const std::string& line));

#endif
