// SPDX-License-Identifier: MIT
// hamlib's rigctld protocol, for what a tuner is: its frequency set and
// read (F, f, \set_freq, \get_freq), what a client of the network rig
// (model 2) asks when it connects (\chk_vfo, \dump_state), q, and an RPRT
// code for everything else. A line at a time from each of a few clients,
// over one thread that polls them all.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tools/panel.h"
#include "tools/panel_server.h"

namespace {

constexpr int most_rig_clients = 8;
// A client that sends nothing for a minute is closed; one quiet for a few
// seconds gives its place to a newcomer when every place is taken.
constexpr auto idle_close = std::chrono::seconds(60);
constexpr auto idle_yield = std::chrono::seconds(5);
constexpr size_t longest_line = 512;     // a command line, bytes: past it the client is dropped
constexpr size_t most_unsent = 1 << 16;  // answers a client has not read: past it, dropped

// hamlib's codes.
constexpr int rig_einval = -1, rig_enimpl = -4;

std::string rprt(int code) { return "RPRT " + std::to_string(code) + "\n"; }

// The state a network client reads as it connects: the receive range and
// step, and the functions there are (only the frequency's).
std::string dump_state(Panel& panel) {
  char range[96];
  std::snprintf(range, sizeof range, "%lld.000000 %lld.000000 0x1ff -1 -1 0x1 0x1\n",
                static_cast<long long>(panel.range().low), static_cast<long long>(panel.range().high));
  std::string s = "1\n";  // the protocol's version
  s += "0\n";             // no rig model of hamlib's: a tuner
  s += "0\n";             // ITU region
  s += range;
  s += "0 0 0 0 0 0 0\n";  // the receive ranges' end
  s += "0 0 0 0 0 0 0\n";  // no transmit range
  s += "0x1ff " + std::to_string(panel.finest()) + "\n0 0\n";  // the tuning step
  s += "0 0\n";                                                 // no filters
  s += "0\n0\n0\n0\n";  // RIT, XIT, IF shift, announcements
  s += "\n\n";          // no preamplifier, no attenuator
  s += "0x0\n0x0\n0x0\n0x0\n0x0\n0x0\n";  // functions, levels, parameters
  s += "vfo_ops=0x0\nptt_type=0x0\ntargetable_vfo=0x0\nhas_set_vfo=0\nhas_get_vfo=0\nhas_set_freq=1\n"
       "has_get_freq=1\nhas_set_conf=0\nhas_get_conf=0\nhas_power2mW=0\nhas_mW2power=0\ntimeout=0\n"
       "rig_model=0\nrigctld_version=plltune " PLLTUNE_RELEASE "\ndone\n";
  return s;
}

// The command word and its argument: "F 1280000000", "\set_freq 1280000000".
void split(const std::string& line, std::string* word, std::vector<std::string>* args) {
  size_t at = 0;
  auto next = [&]() {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    return line.substr(start, at - start);
  };
  *word = next();
  for (std::string a = next(); !a.empty(); a = next()) args->push_back(a);
}

}  // namespace

std::string rigctl_answer(Panel& panel, const std::string& raw, bool* quit) {
  std::string line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  std::string word;
  std::vector<std::string> args;
  if (line.find('\0') != std::string::npos) return rprt(rig_einval);  // no line hamlib sends
  split(line, &word, &args);
  if (word.empty()) return "";
  if (word == "q" || word == "Q") {
    *quit = true;
    return "";
  }
  if (word == "F" || word == "\\set_freq") {
    if (args.size() != 1) return rprt(rig_einval);
    // hamlib writes Hz as a float: 1280000000, 1280000000.000000; in
    // decimal, never in hexadecimal.
    const std::string& a = args[0];
    char* end = nullptr;
    double hz = a.find_first_not_of("0123456789.eE+-") == std::string::npos ? std::strtod(a.c_str(), &end) : NAN;
    if (end != a.c_str() + a.size() || !std::isfinite(hz) || hz < 0 || hz > 1e12) return rprt(rig_einval);
    int code = 0;
    panel.tune_hz(std::llround(hz), &code);
    return rprt(code);
  }
  if (word == "f" || word == "\\get_freq") {
    if (!args.empty()) return rprt(rig_einval);
    int64_t hz = 0;
    if (!panel.tuned(&hz)) return rprt(-11);  // RIG_ENAVAIL: nothing tuned yet
    return std::to_string(hz) + "\n";
  }
  if (word == "\\chk_vfo") return "0\n";
  if (word == "\\dump_state") return dump_state(panel);
  return rprt(rig_enimpl);
}

struct RigServer::Impl {
  Panel& panel;
  int listener = -1;
  int wake[2] = {-1, -1};
  std::thread thread;
  using Clock = std::chrono::steady_clock;
  struct Peer {
    int fd;
    std::string in, out;
    bool closing = false;
    Clock::time_point heard;  // when it last sent anything
  };
  std::vector<Peer> peers;

  explicit Impl(Panel& p) : panel(p) {}

  void serve() {
    for (;;) {
      std::vector<pollfd> fds = {{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
      for (const Peer& p : peers) {
        fds.push_back({p.fd, static_cast<short>(POLLIN | (p.out.empty() ? 0 : POLLOUT)), 0});
      }
      // Woken at the latest when the quietest client has been quiet too long.
      int timeout = -1;
      Clock::time_point now = Clock::now();
      for (const Peer& p : peers) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p.heard + idle_close - now).count();
        int ms = static_cast<int>(std::max<int64_t>(0, left)) + 1;
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
      }
      if (poll(fds.data(), fds.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) return;  // stopped
      size_t polled = peers.size();  // a client accepted now is polled next time
      if (fds[1].revents & POLLIN) {
        while (accept_one()) {
        }
      }
      for (size_t i = 0; i < polled; ++i) {
        short ev = fds[i + 2].revents;
        Peer& p = peers[i];
        if (p.fd < 0) continue;  // gave its place to a newcomer
        if (ev & (POLLIN | POLLHUP | POLLERR)) take(p);
        if (!p.out.empty()) give(p);
        if (Clock::now() - p.heard >= idle_close) p.closing = true;
        if (p.closing && (p.out.empty() || Clock::now() - p.heard >= idle_close)) p.fd = -p.fd - 1;
      }
      for (size_t i = 0; i < peers.size();) {
        if (peers[i].fd < 0) {
          close(-peers[i].fd - 1);
          peers.erase(peers.begin() + static_cast<long>(i));
        } else {
          ++i;
        }
      }
    }
  }

  // A client that waits to be accepted taken: false when none waits.
  bool accept_one() {
    int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return false;
    if (static_cast<int>(peers.size()) >= most_rig_clients) {
      // Every place taken: the client quiet longest gives its place, if it
      // has been quiet a while; else the newcomer is turned away.
      auto quietest = std::min_element(peers.begin(), peers.end(),
                                       [](const Peer& a, const Peer& b) { return a.heard < b.heard; });
      if (quietest->fd < 0 || Clock::now() - quietest->heard < idle_yield) {
        close(fd);
        return true;
      }
      quietest->fd = -quietest->fd - 1;  // closed with the round's others
    }
    peers.push_back({fd, "", "", false, Clock::now()});
    return true;
  }

  void take(Peer& p) {
    char buffer[1024];
    ssize_t n = recv(p.fd, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      p.closing = true;
      p.out.clear();
      return;
    }
    if (n < 0) return;
    p.heard = Clock::now();
    p.in.append(buffer, static_cast<size_t>(n));
    for (size_t end; !p.closing && (end = p.in.find('\n')) != std::string::npos;) {
      std::string line = p.in.substr(0, end);
      p.in.erase(0, end + 1);
      bool quit = false;
      p.out += rigctl_answer(panel, line, &quit);
      if (quit) p.closing = true;
    }
    if (p.in.size() > longest_line || p.out.size() > most_unsent) {  // no line of the protocol, or not read
      p.closing = true;
      p.out.clear();
    }
  }

  void give(Peer& p) {
    ssize_t n = send(p.fd, p.out.data(), p.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) p.out.erase(0, static_cast<size_t>(n));
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      p.closing = true;
      p.out.clear();
    }
  }
};

RigServer::RigServer(Panel& panel) : impl_(std::make_unique<Impl>(panel)) {}

RigServer::~RigServer() { stop(); }

std::string RigServer::start(const ListenAt& at) {
  Impl& s = *impl_;
  bool v6 = at.address.find(':') != std::string::npos;
  sockaddr_storage address{};
  socklen_t size = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(at.port));
    inet_pton(AF_INET6, at.address.c_str(), &a->sin6_addr);
    size = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(at.port));
    inet_pton(AF_INET, at.address.c_str(), &a->sin_addr);
    size = sizeof *a;
  }
  s.listener = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int yes = 1;
  if (s.listener >= 0) setsockopt(s.listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (s.listener < 0 || bind(s.listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(s.listener, 16) != 0 || pipe2(s.wake, O_CLOEXEC) != 0) {
    std::string why = std::strerror(errno);
    if (s.listener >= 0) close(s.listener);
    s.listener = -1;
    return "rig control cannot listen on " + host_text(at.address, at.port) + ": " + why;
  }
  s.thread = std::thread([&s] { s.serve(); });
  return "";
}

void RigServer::stop() {
  Impl& s = *impl_;
  if (!s.thread.joinable()) return;
  char stop = 0;
  ssize_t written = write(s.wake[1], &stop, 1);
  (void)written;  // a full pipe wakes it all the same
  s.thread.join();
  for (Impl::Peer& p : s.peers) close(p.fd < 0 ? -p.fd - 1 : p.fd);
  s.peers.clear();
  close(s.listener);
  close(s.wake[0]);
  close(s.wake[1]);
  s.listener = -1;
}
