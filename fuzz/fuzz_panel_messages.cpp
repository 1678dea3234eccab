// SPDX-License-Identifier: MIT
// What a page's client may send over the WebSocket: any text, done by a
// panel on the bench. The reply is always one JSON object of the panel's
// shape (a reply, its id as sent, no error or a line), and the bus stays
// open: the bench's chip always answers.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_panel.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_panel();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  nlohmann::json reply = nlohmann::json::parse(fuzz_panel().request(text), nullptr, false);
  FUZZ_CHECK(reply.is_object() && reply["type"] == "reply");
  FUZZ_CHECK(reply["error"].is_null() || (reply["error"].is_string() &&
                                          reply["error"].get<std::string>().find('\n') == std::string::npos));
  nlohmann::json sent = nlohmann::json::parse(text, nullptr, false);
  if (sent.is_object() && sent.contains("id")) FUZZ_CHECK(reply["id"] == sent["id"]);
  bool open = false;
  fuzz_panel().snapshot_then([&](const std::vector<std::string>& messages) {
    open = nlohmann::json::parse(messages[0])["bus_open"] == true;
  });
  FUZZ_CHECK(open);
  return 0;
}
