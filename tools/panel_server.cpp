// SPDX-License-Identifier: MIT
// The front panel over HTTP and a WebSocket (civetweb). Kept local: every
// request carries the token (in the URL, or the cookie the page was given
// for it), its Host is the address served, a WebSocket's Origin is the
// page's, only the built-in files are served, and requests, messages and
// clients are bounded. Each client has its own sender: one that stops
// reading is dropped and never holds the others back.
#include "tools/panel_server.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <dirent.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "tools/panel.h"
#include "util/text.h"

using nlohmann::json;

namespace {

constexpr int most_clients = 16;
constexpr size_t most_message = 4096;    // a client's message, bytes
constexpr size_t most_queued = 256;      // messages a client has not taken yet: past it, dropped
constexpr int most_unread = 64 * 1024;   // bytes sent that it has not read: past them, dropped
constexpr const char* cookie_name = "plltune_token";

bool same(const std::string& a, const std::string& b) {  // in a time that does not tell where they differ
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

std::string new_token() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  std::string token;
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    token += hex;
  }
  return token;
}

// The token a request carries: in its query string, or else in the cookie
// the page was given; by_cookie says which. "" when neither has one that
// could be it.
std::string token_of(mg_connection* c, bool* by_cookie) {
  const mg_request_info* r = mg_get_request_info(c);
  char value[72] = "";
  *by_cookie = false;
  if (r->query_string != nullptr &&
      mg_get_var(r->query_string, std::strlen(r->query_string), "token", value, sizeof value) > 0) {
    return value;
  }
  *by_cookie = true;
  const char* cookies = mg_get_header(c, "Cookie");
  return cookies != nullptr && mg_get_cookie(cookies, cookie_name, value, sizeof value) >= 0 ? value : "";
}

}  // namespace

std::string host_text(const std::string& address, int port) {
  bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::string parse_listen(const std::string& text, bool bare_port, const std::string& default_address, ListenAt* at) {
  std::string address, port;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return "'" + shown(text) + "' is not [ADDRESS]:PORT";
    }
    address = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else if (size_t colon = text.rfind(':'); colon != std::string::npos && text.find(':') == colon) {
    address = text.substr(0, colon);
    port = text.substr(colon + 1);
  } else if (bare_port && text.find(':') == std::string::npos) {
    address = default_address;
    port = text;
  } else {
    return "'" + shown(text) + "' is not ADDRESS:PORT (127.0.0.1:8642, [::1]:8642)";
  }
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535) {
    return "'" + shown(text) + "': the port is a number from 0 to 65535";
  }
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    if (v4.s_addr == htonl(INADDR_ANY)) {
      return "'" + shown(text) + "' listens on every interface: name the one address the page is to be asked by";
    }
    at->loopback = (ntohl(v4.s_addr) >> 24) == 127;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_UNSPECIFIED(&v6)) {
      return "'" + shown(text) + "' listens on every interface: name the one address the page is to be asked by";
    }
    at->loopback = IN6_IS_ADDR_LOOPBACK(&v6);
  } else {
    return "'" + shown(address) + "' is not an IPv4 or IPv6 address, said in full (127.0.0.1, ::1, 192.168.1.5)";
  }
  at->address = address;
  at->port = std::stoi(port);
  return "";
}

// A connection's socket, found by its two ends (civetweb hands out none):
// -1 when none is.
int socket_of(const std::string& peer, int peer_port, int port) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  int found = -1;
  while (dirent* e = readdir(fds)) {
    int fd = std::atoi(e->d_name);
    if (fd <= 2 || fd == dirfd(fds)) continue;
    sockaddr_storage there{}, here{};
    socklen_t there_size = sizeof there, here_size = sizeof here;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&there), &there_size) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&here), &here_size) != 0) {
      continue;
    }
    char text[INET6_ADDRSTRLEN] = "";
    int there_port = 0, here_port = 0;
    if (there.ss_family == AF_INET && here.ss_family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&there);
      inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
      there_port = ntohs(a->sin_port);
      here_port = ntohs(reinterpret_cast<sockaddr_in*>(&here)->sin_port);
    } else if (there.ss_family == AF_INET6 && here.ss_family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&there);
      inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
      there_port = ntohs(a->sin6_port);
      here_port = ntohs(reinterpret_cast<sockaddr_in6*>(&here)->sin6_port);
    }
    if (peer == text && peer_port == there_port && port == here_port) found = fd;
  }
  closedir(fds);
  return found;
}

// Bytes sent on a socket that its reader has not taken yet.
int unread(int fd) {
  int bytes = 0;
  return fd >= 0 && ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : 0;
}

// One WebSocket client: what is to be sent to it, sent by a thread of its
// own, so that one that stops reading holds only itself up; one too far
// behind is dropped: its socket is shut down, civetweb's reader sees the
// end and closes the connection, and a write waiting on it returns. The
// socket is civetweb's until the close handler has ended the client.
struct Client {
  mg_connection* conn;
  int fd;  // its socket, -1 when not found
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::pair<std::string, bool>> queue;  // a message, and whether it is the state
  bool closing = false;
  std::atomic<bool> dropped{false};
  std::thread sender;

  explicit Client(mg_connection* c) : conn(c) {
    const mg_request_info* r = mg_get_request_info(c);
    fd = socket_of(r->remote_addr, r->remote_port, r->server_port);
    sender = std::thread([this] { send_all(); });
  }

  void drop() {  // under m
    dropped = true;
    queue.clear();
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    cv.notify_one();
  }

  void push(const std::string& message, bool state) {
    std::lock_guard<std::mutex> hold(m);
    if (dropped || closing) return;
    if (state) {  // a newer state replaces one not yet sent
      for (auto& queued : queue) {
        if (queued.second) {
          queued.first = message;
          return;
        }
      }
    }
    if (queue.size() >= most_queued || unread(fd) > most_unread) {  // it has stopped reading
      drop();
      return;
    }
    queue.emplace_back(message, state);
    cv.notify_one();
  }

  void send_all() {
    std::unique_lock<std::mutex> hold(m);
    for (;;) {
      cv.wait(hold, [this] { return closing || dropped || !queue.empty(); });
      if (closing || dropped) return;
      std::string message = std::move(queue.front().first);
      queue.pop_front();
      hold.unlock();
      int sent = mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, message.data(), message.size());
      hold.lock();
      if (sent <= 0) {  // gone, or not read for as long as a request may take
        if (!closing && !dropped) drop();
        return;
      }
    }
  }

  ~Client() { end(); }

  void end() {
    {
      std::lock_guard<std::mutex> hold(m);
      closing = true;
    }
    cv.notify_one();
    if (sender.joinable()) sender.join();
  }
};

struct PanelServer::Impl {
  Panel& panel;
  mg_context* ctx = nullptr;
  std::string token;
  std::set<std::string> hosts, origins;
  std::string csp;
  std::mutex clients_m;
  std::map<const mg_connection*, std::shared_ptr<Client>> clients;
  std::atomic<int> slots{0};

  explicit Impl(Panel& p) : panel(p) {}

  static Impl* of(const mg_connection* c) { return static_cast<Impl*>(mg_get_user_data(mg_get_context(c))); }

  void broadcast(const std::string& message, bool state) {
    std::lock_guard<std::mutex> hold(clients_m);
    for (auto& [conn, client] : clients) client->push(message, state);
  }

  static int refuse(mg_connection* c, int status, const char* reason, const std::string& why) {
    std::string body = "plltune: " + why + "\n";
    mg_printf(c,
              "HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: %zu\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\n%s",
              status, reason, body.size(), body.c_str());
    return status;
  }

  // Every request, the WebSocket's handshake among them, before anything
  // else: the checks, then a built-in file; the WebSocket goes on to its
  // handlers.
  static int begin_request(mg_connection* c) {
    Impl* s = of(c);
    const mg_request_info* r = mg_get_request_info(c);
    const char* host = mg_get_header(c, "Host");
    if (host == nullptr || s->hosts.count(host) == 0) return refuse(c, 403, "Forbidden", "not the address served");
    bool by_cookie = false;
    std::string token = token_of(c, &by_cookie);
    if (!same(token, s->token)) return refuse(c, 403, "Forbidden", "no token, or not this server's");
    const char* upgrade = mg_get_header(c, "Upgrade");
    bool websocket = upgrade != nullptr && strcasecmp(upgrade, "websocket") == 0;
    const char* origin = mg_get_header(c, "Origin");
    bool reads = std::strcmp(r->request_method, "GET") == 0 || std::strcmp(r->request_method, "HEAD") == 0;
    if (!reads) return refuse(c, 405, "Method Not Allowed", "the page is read; it is worked over its WebSocket");
    if (websocket) {
      // Any page may open a WebSocket to 127.0.0.1: only the panel's own may.
      if (origin == nullptr || s->origins.count(origin) == 0) {
        return refuse(c, 403, "Forbidden", "the WebSocket is for the panel's own page");
      }
      if (r->local_uri == nullptr || std::strcmp(r->local_uri, "/ws") != 0) {
        return refuse(c, 404, "Not Found", "no such WebSocket");
      }
      return 0;
    }
    if (origin != nullptr && s->origins.count(origin) == 0) return refuse(c, 403, "Forbidden", "another site's request");
    std::string path = r->local_uri != nullptr ? r->local_uri : "";
    if (path == "/") path = "/index.html";
    const PanelFile* file = nullptr;
    for (int i = 0; i < panel_file_count; ++i) {
      if (path == panel_files[i].path) file = &panel_files[i];
    }
    if (file == nullptr) return refuse(c, 404, "Not Found", "no such page");
    std::string cookie;
    if (!by_cookie) {  // the token traded for a cookie, for the page's own files
      cookie = "Set-Cookie: " + std::string(cookie_name) + "=" + s->token + "; Path=/; HttpOnly; SameSite=Strict\r\n";
    }
    mg_printf(c,
              "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %lu\r\nCache-Control: no-store\r\n"
              "Content-Security-Policy: %s\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
              "Referrer-Policy: no-referrer\r\n%sConnection: close\r\n\r\n",
              file->type, file->size, s->csp.c_str(), cookie.c_str());
    if (std::strcmp(r->request_method, "HEAD") != 0) mg_write(c, file->data, file->size);
    return 200;
  }

  static int log_message(const mg_connection*, const char*) { return 1; }  // the server keeps quiet

  static int ws_connect(const mg_connection* c, void*) {
    Impl* s = of(c);
    if (++s->slots > most_clients) {
      --s->slots;
      mg_set_user_connection_data(c, nullptr);  // holds none
      return 1;  // refused: as many clients as the panel takes
    }
    mg_set_user_connection_data(c, s);  // holds a slot
    return 0;
  }

  static void ws_ready(mg_connection* c, void*) {
    Impl* s = of(c);
    auto client = std::make_shared<Client>(c);
    // The state first, then every change: taken together, so that none is
    // missed and none comes before the state it follows.
    s->panel.snapshot_then([&](const std::vector<std::string>& messages) {
      for (size_t i = 0; i < messages.size(); ++i) client->push(messages[i], i == 0);
      std::lock_guard<std::mutex> hold(s->clients_m);
      s->clients[c] = client;
    });
  }

  static int ws_data(mg_connection* c, int bits, char* data, size_t size, void*) {
    Impl* s = of(c);
    int opcode = bits & 0x0F;
    if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return 0;
    if (opcode == MG_WEBSOCKET_OPCODE_PING || opcode == MG_WEBSOCKET_OPCODE_PONG) return 1;
    std::shared_ptr<Client> client;
    {
      std::lock_guard<std::mutex> hold(s->clients_m);
      auto it = s->clients.find(c);
      if (it != s->clients.end()) client = it->second;
    }
    // Text alone, of a bounded size, from a client still reading.
    if (client == nullptr || client->dropped || opcode != MG_WEBSOCKET_OPCODE_TEXT || size > most_message) return 0;
    client->push(s->panel.request(std::string(data, size)), false);
    return 1;
  }

  static void ws_close(const mg_connection* c, void*) {
    Impl* s = of(c);
    if (mg_get_user_connection_data(c) == nullptr) return;  // refused: it held no slot
    std::shared_ptr<Client> client;
    {
      std::lock_guard<std::mutex> hold(s->clients_m);
      auto it = s->clients.find(c);
      if (it != s->clients.end()) {
        client = it->second;
        s->clients.erase(it);
      }
    }
    if (client) client->end();
    --s->slots;
  }
};

PanelServer::PanelServer(Panel& panel) : impl_(std::make_unique<Impl>(panel)) {}

PanelServer::~PanelServer() { stop(); }

std::string PanelServer::start(const ListenAt& at, std::string* url) {
  Impl& s = *impl_;
  s.token = new_token();
  std::string ports = host_text(at.address, at.port);
  const char* options[] = {"listening_ports", ports.c_str(),
                           "num_threads", "48",
                           "max_request_size", "8192",
                           "request_timeout_ms", "10000",
                           "websocket_timeout_ms", "5000",
                           "enable_websocket_ping_pong", "yes",
                           "enable_keep_alive", "no",
                           "listen_backlog", "64",
                           "connection_queue", "64",
                           nullptr};
  mg_callbacks callbacks{};
  callbacks.begin_request = Impl::begin_request;
  callbacks.log_message = Impl::log_message;
  mg_init_library(0);
  s.ctx = mg_start(&callbacks, &s, options);
  if (s.ctx == nullptr) return "cannot listen on " + ports + " (in use, or not an address of this machine)";
  mg_set_websocket_handler(s.ctx, "/ws", Impl::ws_connect, Impl::ws_ready, Impl::ws_data, Impl::ws_close, nullptr);
  mg_server_port bound[4];
  int n = mg_get_server_ports(s.ctx, 4, bound);
  int port = n > 0 ? bound[0].port : at.port;
  std::string host = host_text(at.address, port);
  s.hosts = {host};
  if (at.loopback) s.hosts.insert("localhost:" + std::to_string(port));
  for (const std::string& h : s.hosts) s.origins.insert("http://" + h);
  s.csp = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src ws://" + host +
          "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  s.panel.listen([&s](const std::string& message, bool state) { s.broadcast(message, state); });
  *url = "http://" + host + "/?token=" + s.token;
  return "";
}

void PanelServer::stop() {
  if (impl_->ctx == nullptr) return;
  impl_->panel.listen(nullptr);
  mg_stop(impl_->ctx);
  impl_->ctx = nullptr;
  mg_exit_library();
}
