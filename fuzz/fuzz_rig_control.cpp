// SPDX-License-Identifier: MIT
// What anyone who reaches plltune serve's ports may send: a line of rig
// control, answered by a panel on the bench (an answer is nothing or whole
// lines, a set is answered with an RPRT code, and the bus stays open), or
// an address to listen on (read in full, or refused with a reason).
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_panel.h"
#include "tools/panel_server.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_panel();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    ListenAt at;
    std::string error = parse_listen(text, (data[0] & 2) != 0, "127.0.0.1", &at);
    FUZZ_CHECK(error.empty() ? !at.address.empty() && at.port >= 0 && at.port <= 65535
                             : error.find('\n') == std::string::npos);
    return 0;
  }
  bool quit = false;
  std::string answer = rigctl_answer(fuzz_panel(), text, &quit);
  FUZZ_CHECK(answer.empty() || answer.back() == '\n');
  std::string word = text.substr(0, text.find_first_of(" \t\r\n"));
  if (word == "F" || word == "\\set_freq") FUZZ_CHECK(answer.rfind("RPRT ", 0) == 0);
  FUZZ_CHECK(answer.find("RPRT -6") == std::string::npos);  // the bench's chip always answers
  return 0;
}
