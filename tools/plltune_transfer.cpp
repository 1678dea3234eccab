// SPDX-License-Identifier: MIT
// plltune transfer: raw messages in i2ctransfer's words, on any adapter.
//   DESC  {r|w}LENGTH[@ADDRESS]  (the address of the message before when left out)
//   DATA  a write's LENGTH bytes; a byte with a suffix fills the rest of the
//         message: = the same, + counting up, - counting down, p a
//         pseudo-random run seeded with it
// What the reads bring is printed as i2ctransfer prints it, a line per read.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/json.h"
#include "tools/plltune.h"
#include "bus/transport.h"
#include "util/shutdown.h"
#include "util/text.h"

namespace {

struct RawMessage {
  int address = 0;  // 7-bit
  bool read = false;
  std::vector<uint8_t> data;  // a write's bytes; a read's, once done
};

// The pseudo-random run of the p suffix: each byte from the one before.
uint8_t next_random(uint8_t value) {
  auto mixed = static_cast<uint8_t>((value ^ 0x1B) + 0x0D);
  return static_cast<uint8_t>((mixed << 1) | (mixed >> 7));
}

// A number as C's strtol reads it in base 0 (0x hexadecimal, 0 octal), with
// end where it stopped; false when no digit was read.
bool read_long(const std::string& text, long* value, const char** end) {
  errno = 0;
  char* stop = nullptr;
  *value = std::strtol(text.c_str(), &stop, 0);
  *end = stop;
  return stop != text.c_str() && errno == 0;
}

std::string faulty(const std::string& word, const std::string& what) {
  return "transfer: '" + shown(word) + "': " + what;
}

// The words read into messages: "" or the message naming the word at fault.
std::string parse_messages(const std::vector<std::string>& words, bool all, std::vector<RawMessage>* messages) {
  int address = -1;
  size_t left = 0;  // data bytes the write being read still needs
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const char* end = nullptr;
    long value = 0;
    if (left > 0) {
      RawMessage& m = messages->back();
      if (!read_long(word, &value, &end) || value < 0 || value > 0xFF) {
        return faulty(word, "not a data byte (0 to 0xff, then an optional suffix = + - p)");
      }
      auto byte = static_cast<uint8_t>(value);
      if (*end == '\0') {
        m.data.push_back(byte);
        --left;
        continue;
      }
      if (std::strchr("=+-p", *end) == nullptr) return faulty(word, "the suffix after a data byte is = + - or p");
      for (; left > 0; --left) {
        m.data.push_back(byte);
        if (*end == '+') ++byte;
        if (*end == '-') --byte;
        if (*end == 'p') byte = next_random(byte);
      }
      continue;
    }
    RawMessage m;
    if (word.empty() || (word[0] != 'r' && word[0] != 'w')) {
      return faulty(word, "a message starts with r or w (r1@0x61, w4@0x61), and a write's data bytes are all given");
    }
    m.read = word[0] == 'r';
    std::string rest = word.substr(1);
    if (rest.rfind('?', 0) == 0) return faulty(word, "a length the chip sends first (?) is not taken: give the length");
    if (!read_long(rest, &value, &end) || value < 0 || value > 0xFFFF || (*end != '\0' && *end != '@')) {
      return faulty(word, "the length is 0 to 65535 (r1, w4@0x61)");
    }
    size_t length = static_cast<size_t>(value);
    if (m.read && length == 0) return faulty(word, zero_read_refused);
    if (*end == '@') {
      std::string at = end + 1;
      if (!read_long(at, &value, &end) || *end != '\0' || value < 0 || value > 0x7F) {
        return faulty(word, "the address after @ is a 7-bit address (0x61)");
      }
      if (!all && (value < 0x08 || value > 0x77)) {
        return faulty(word, "0x00-0x07 and 0x78-0x7f are reserved addresses: -a sends to them");
      }
      address = static_cast<int>(value);
    }
    if (address < 0) return faulty(word, "no address yet: the first message gives one (r1@0x61)");
    m.address = address;
    if (m.read) m.data.assign(length, 0);
    left = m.read ? 0 : length;
    messages->push_back(m);
  }
  if (messages->empty()) return "transfer: no message (w4@0x61 0x32 0x00 0xce 0x02 r1)";
  if (left > 0) return "transfer: the last write is short of " + std::to_string(left) + " data byte(s)";
  return "";
}

std::string bytes_line(const std::vector<uint8_t>& data) {
  std::string text;
  for (uint8_t byte : data) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%s0x%02x", text.empty() ? "" : " ", byte);
    text += hex;
  }
  return text;
}

// "msg 0: addr 0x61, write, len 4, buf 0x32 0x00 0xce 0x02"; a read's bytes
// only once they are in.
std::string message_line(size_t index, const RawMessage& m, bool done) {
  char head[64];
  std::snprintf(head, sizeof head, "msg %zu: addr 0x%02x, %s, len %zu", index, m.address, m.read ? "read" : "write",
                m.data.size());
  bool show = !m.data.empty() && (done || !m.read);
  return head + (show ? ", buf " + bytes_line(m.data) : "");
}

// i2ctransfer's question before it writes to a bus of the PC: y or Y goes
// on, anything else ends the run as done.
void ask_before_sending(Bus& bus, const std::vector<RawMessage>& messages) {
  std::fflush(stdout);
  std::string device = bus.description.rfind("I2C bus ", 0) == 0 ? bus.description.substr(8) : bus.description;
  std::fprintf(stderr,
               "WARNING! This program can confuse your I2C bus, cause data loss and worse!\n"
               "I will send the following messages to device file %s:\n",
               device.c_str());
  for (size_t i = 0; i < messages.size(); ++i) std::fprintf(stderr, "%s\n", message_line(i, messages[i], false).c_str());
  std::fprintf(stderr, "Continue? [y/N] ");
  std::fflush(stderr);
  char answer[64] = "";
  if (std::fgets(answer, sizeof answer, stdin) == nullptr || (answer[0] != 'y' && answer[0] != 'Y')) {
    std::fprintf(stderr, "Aborting on user request.\n");
    close_bus(bus);
    shutdown_exit(status_done);
  }
}

}  // namespace

int run_transfer(const Options& o, const PllChip*) {
  std::vector<RawMessage> messages;
  std::string error = parse_messages(o.transfer, o.all, &messages);
  if (!error.empty()) fail(status_usage, error);
  Bus bus;
  open_bus(bus, o);
  if (bus.traits().shared && !o.force) {
    for (const RawMessage& m : messages) refuse_held_address(bus, m.address << 1);
  }
  std::vector<iic_msg> sent;
  for (RawMessage& m : messages) {
    sent.push_back({static_cast<uint16_t>(m.address), static_cast<uint16_t>(m.read ? iic_m_rd : 0),
                    static_cast<uint16_t>(m.data.size()), m.data.data()});
  }
  // What the adapter cannot send is refused before anything goes out.
  std::string why;
  if (!transport_can_transfer(bus.transport, sent.data(), static_cast<int>(sent.size()), &why)) {
    fail(status_usage, "transfer: the " + bus.description + " " + why);
  }
  if (bus.traits().shared && !o.yes) ask_before_sending(bus, messages);
  int done = transport_transfer(&bus.transport, sent.data(), static_cast<int>(sent.size()));
  if (done < 0 && (transport_port_failed(&bus.transport) || done == -ETIMEDOUT)) fail_on_bus(bus, done);
  if (done < 0) {
    fail(status_bus, "transfer: the " + bus.description + " took no messages: " + std::strerror(-done) +
                         (done == -EINVAL && bus.traits().max_messages > 0
                              ? " (the kernel takes " + std::to_string(bus.traits().max_messages) + " messages at most)"
                              : ""));
  }
  close_bus(bus);
  if (done < static_cast<int>(messages.size())) {
    // A bus of the kernel tells only that one was not acknowledged.
    const RawMessage& m = messages[static_cast<size_t>(done)];
    char which[64];
    std::snprintf(which, sizeof which, "msg %d (%s at 0x%02x)", done, m.read ? "read" : "write", m.address);
    fail(status_bus, "transfer: " + (bus.traits().names_unacknowledged ? std::string(which) : std::string("a message")) +
                         " was not acknowledged on the " + bus.description);
  }
  if (o.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const RawMessage& m : messages) {
      nlohmann::json message = address_json(m.address << 1);
      message.update({{"read", m.read}, {"length", m.data.size()}, {"data", m.data}});
      list.push_back(message);
    }
    std::printf("%s\n", nlohmann::json{{"messages", list}}.dump().c_str());
    return status_done;
  }
  for (size_t i = 0; i < messages.size(); ++i) {
    const RawMessage& m = messages[i];
    if (o.verbose) std::printf("%s\n", message_line(i, m, true).c_str());
    else if (m.read && !m.data.empty()) std::printf("%s\n", bytes_line(m.data).c_str());
  }
  return status_done;
}
