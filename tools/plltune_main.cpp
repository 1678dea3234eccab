// SPDX-License-Identifier: MIT
// plltune's main, apart from the rest of the program, which a fuzzer or a
// test links without it.
#include "tools/plltune.h"

int main(int argc, char** argv) { return plltune_main(argc, argv); }
