// SPDX-License-Identifier: MIT
// The front panel over HTTP and a WebSocket (Boost.Beast on one I/O
// thread). Kept local: every request carries the token (in the URL, or the
// cookie the page was given for it), its Host is the address served, a
// WebSocket's Origin is the page's, only the built-in files are served.
// Every client is bounded: a request's size and the time it may take to
// come, a message's size (refused from its frame's header, before it is
// read), the messages queued for it and the bytes it has not read, and the
// number of connections. A slow client costs a connection, never a thread;
// each WebSocket client's requests are worked on a thread of its own, so
// that a long one (a scan) holds up only the client that asked.
#include "tools/panel_server.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/random.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "tools/panel.h"
#include "util/text.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr int most_clients = 16;             // WebSocket clients
constexpr int most_connections = 256;        // connections still sending their request
constexpr size_t most_request = 8192;        // a request's line and headers, bytes
constexpr auto request_time = std::chrono::seconds(10);  // for the whole request to come
constexpr size_t most_message = 4096;        // a client's message, bytes
constexpr size_t most_pending = 64;          // a client's requests not yet worked: past them, dropped
constexpr size_t most_queued = 256;          // messages a client has not taken yet: past it, dropped
constexpr int most_unread = 64 * 1024;       // bytes sent that it has not read: past them, it waits
constexpr auto most_stalled = std::chrono::seconds(10);  // waiting with nothing read: past it, dropped
constexpr auto idle_time = std::chrono::seconds(60);  // a WebSocket with nothing heard, pings unanswered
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

// %XX and + of a query's value decoded.
std::string decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The value of name in "a=1&token=...", or in a Cookie header "a=1;
// plltune_token=..."; false when it is not there.
bool value_in(const std::string& text, const std::string& name, char separator, std::string* value) {
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find(separator, at);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(at, end - at);
    size_t first = pair.find_first_not_of(' ');
    if (first != std::string::npos && pair.compare(first, name.size() + 1, name + "=") == 0) {
      *value = pair.substr(first + name.size() + 1);
      return true;
    }
    at = end + 1;
  }
  return false;
}

// Bytes sent on a socket that its reader has not taken yet.
int unread(int fd) {
  int bytes = 0;
  return fd >= 0 && ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : 0;
}

std::string refusal(int status, const char* reason, const std::string& why) {
  std::string body = "plltune: " + why + "\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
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

// A WebSocket client, and a connection whose request is being read.
namespace panel_connections {
struct Client;
struct Request;
}  // namespace panel_connections
using panel_connections::Client;
using panel_connections::Request;

struct PanelServer::Impl {
  Panel& panel;
  std::string token, csp;
  std::set<std::string> hosts, origins;
  int connections = 0;  // requests being read; on the I/O thread alone
  // The WebSocket clients not yet ended, each a slot; those listening are
  // sent every change. The panel's lock may be held when this one is
  // taken, never the other way round.
  std::mutex clients_m;
  std::set<std::shared_ptr<Client>> clients;
  // A client's worker is joined under this lock, by the I/O thread once it
  // has ended, or by stop.
  std::mutex join_m;
  // Last, so destroyed first: the connections its handlers still hold go
  // with it, while what they count is here; the acceptor and the timer
  // before it.
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  net::steady_timer pause{io};
  std::thread runner;

  explicit Impl(Panel& p) : panel(p) {}
  void accept();
  void broadcast(const std::string& message, bool state);
  // The client gone: its worker joined, its slot free (I/O thread).
  void reap(const std::shared_ptr<Client>& client);
};

namespace panel_connections {

// One WebSocket client: its stream on the I/O thread, its requests worked
// on a thread of its own, and what is to be sent to it queued, bounded.
struct Client : std::enable_shared_from_this<Client> {
  PanelServer::Impl& server;
  websocket::stream<beast::tcp_stream> ws;
  http::request<http::empty_body> handshake;
  beast::flat_buffer in;
  int fd;
  bool listening = false;  // under server.clients_m
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::pair<std::string, bool>> queue;  // to send: a message, and whether it is the state
  std::string sending;                             // being sent (I/O thread)
  bool writing = false;
  bool stalled = false;  // the client has not read what it was sent
  std::chrono::steady_clock::time_point stalled_since;
  net::steady_timer retry;
  std::deque<std::string> requests;  // to work
  bool closing = false, dropped = false;
  std::thread worker;

  Client(PanelServer::Impl& s, tcp::socket socket, http::request<http::empty_body> request)
      : server(s), ws(std::move(socket)), handshake(std::move(request)), retry(s.io) {
    fd = beast::get_lowest_layer(ws).socket().native_handle();
  }

  void start() {
    beast::get_lowest_layer(ws).expires_never();  // the WebSocket's own timeouts from here on
    ws.set_option(websocket::stream_base::timeout{std::chrono::seconds(10), idle_time, true});
    // A message larger than this is refused from its frame's header, before
    // any of it is read.
    ws.read_message_max(most_message);
    ws.text(true);
    ws.async_accept(handshake, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->server.reap(self);
      self->worker = std::thread([self = self.get()] { self->work(); });
      self->read();
    });
  }

  void read() {
    ws.async_read(in, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->end();
      // Text alone: a binary message ends the client.
      if (!self->ws.got_text()) return self->end();
      std::string text = beast::buffers_to_string(self->in.data());
      self->in.consume(self->in.size());
      {
        std::lock_guard<std::mutex> hold(self->m);
        if (self->requests.size() >= most_pending) {  // asking faster than it is answered
          self->drop_locked();
          return;
        }
        self->requests.push_back(std::move(text));
      }
      self->cv.notify_one();
      self->read();
    });
  }

  // The worker: the state first, then each request answered in turn.
  void work() {
    // The state first, then every change: taken together, so that none is
    // missed and none comes before the state it follows.
    server.panel.snapshot_then([&](const std::vector<std::string>& messages) {
      for (size_t i = 0; i < messages.size(); ++i) push(messages[i], i == 0);
      std::lock_guard<std::mutex> hold(server.clients_m);
      listening = true;
    });
    for (;;) {
      std::string request;
      {
        std::unique_lock<std::mutex> hold(m);
        cv.wait(hold, [this] { return closing || dropped || !requests.empty(); });
        if (closing || dropped) break;
        request = std::move(requests.front());
        requests.pop_front();
      }
      push(server.panel.request(request), false);
    }
    {
      std::lock_guard<std::mutex> hold(server.clients_m);
      listening = false;
    }
    net::post(server.io, [self = shared_from_this()] { self->server.reap(self); });
  }

  // From any thread: a message for the client, or the client dropped when
  // it has stopped reading.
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
    if (queue.size() >= most_queued) {  // it has stopped reading
      drop_locked();
      return;
    }
    queue.emplace_back(message, state);
    if (!writing) {
      writing = true;
      net::post(server.io, [self = shared_from_this()] { self->write_next(); });
    }
  }

  // The next message written once the client has read most of what it was
  // sent: until then what is queued waits, a newer state replacing an
  // older, so that a client that reads slowly gets the latest state, and
  // one that has stopped reading is dropped (its queue full, or nothing
  // taken for a while).
  void write_next() {  // I/O thread
    {
      std::lock_guard<std::mutex> hold(m);
      if (dropped || closing || queue.empty()) {
        writing = false;
        return;
      }
      if (unread(fd) > most_unread) {
        if (!stalled) stalled_since = std::chrono::steady_clock::now();
        stalled = true;
        if (std::chrono::steady_clock::now() - stalled_since > most_stalled) {
          drop_locked();
          writing = false;
          return;
        }
        retry.expires_after(std::chrono::milliseconds(10));
        retry.async_wait([self = shared_from_this()](beast::error_code ec) {
          if (!ec) self->write_next();
        });
        return;
      }
      stalled = false;
      sending = std::move(queue.front().first);
      queue.pop_front();
    }
    ws.async_write(net::buffer(sending), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        std::lock_guard<std::mutex> hold(self->m);
        self->drop_locked();
        self->writing = false;
        return;
      }
      self->write_next();
    });
  }

  // Under m: let go. Its socket is closed on the I/O thread, which ends
  // what waits on it there; the worker ends after the request it works.
  void drop_locked() {
    if (dropped) return;
    dropped = true;
    queue.clear();
    requests.clear();
    cv.notify_one();
    net::post(server.io, [self = shared_from_this()] { self->close_socket(); });
  }

  void close_socket() {  // I/O thread
    beast::error_code ignored;
    tcp::socket& socket = beast::get_lowest_layer(ws).socket();
    if (!socket.is_open()) return;
    bool let_go;
    {
      std::lock_guard<std::mutex> hold(m);
      let_go = dropped;
    }
    // A client dropped for not reading is reset: what it was sent and has
    // not taken is thrown away at once, not kept by the kernel, trickling
    // into a window it does not open, for minutes after the close.
    if (let_go) socket.set_option(net::socket_base::linger(true, 0), ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  void end() {  // I/O thread: the reading is over
    {
      std::lock_guard<std::mutex> hold(m);
      closing = true;
    }
    cv.notify_one();
    close_socket();
    if (!worker.joinable()) server.reap(shared_from_this());  // none was started
  }
};

// One connection until its request is answered, or handed to a WebSocket
// client: bounded in size and in time, on the I/O thread.
struct Request : std::enable_shared_from_this<Request> {
  PanelServer::Impl& server;
  beast::tcp_stream stream;
  beast::flat_buffer buffer{most_request};
  http::request_parser<http::empty_body> parser;
  std::string out;
  char drain[4096];
  size_t drained = 0;

  Request(PanelServer::Impl& s, tcp::socket socket) : server(s), stream(std::move(socket)) {
    ++server.connections;
    parser.header_limit(most_request);
  }
  ~Request() { --server.connections; }

  void start() {
    stream.expires_after(request_time);
    http::async_read(stream, buffer, parser, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec == beast::error::timeout) return;  // too slow: the connection closes with it
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        return self->answer(refusal(431, "Request Header Fields Too Large", "a request of at most 8 KiB"));
      }
      if (ec) return self->answer(refusal(400, "Bad Request", "not a request of the panel's page"));
      self->handle(self->parser.release());
    });
  }

  // Every request, the WebSocket's handshake among them: the checks, then
  // a built-in file or the WebSocket.
  void handle(http::request<http::empty_body> r) {
    std::string host(r[http::field::host]);
    if (server.hosts.count(host) == 0) return answer(refusal(403, "Forbidden", "not the address served"));
    std::string target(r.target());
    size_t question = target.find('?');
    std::string path = target.substr(0, question);
    std::string query = question == std::string::npos ? "" : target.substr(question + 1);
    std::string token, cookie;
    bool by_cookie = !value_in(query, "token", '&', &token);
    if (by_cookie) value_in(std::string(r[http::field::cookie]), cookie_name, ';', &token);
    else token = decoded(token);
    if (!same(token, server.token)) return answer(refusal(403, "Forbidden", "no token, or not this server's"));
    if (r.method() != http::verb::get && r.method() != http::verb::head) {
      return answer(refusal(405, "Method Not Allowed", "the page is read; it is worked over its WebSocket"));
    }
    std::string origin(r[http::field::origin]);
    bool has_origin = r.find(http::field::origin) != r.end();
    if (strcasecmp(std::string(r[http::field::upgrade]).c_str(), "websocket") == 0) {
      // Any page may open a WebSocket to 127.0.0.1: only the panel's own may.
      if (!has_origin || server.origins.count(origin) == 0) {
        return answer(refusal(403, "Forbidden", "the WebSocket is for the panel's own page"));
      }
      if (path != "/ws") return answer(refusal(404, "Not Found", "no such WebSocket"));
      std::shared_ptr<Client> client;
      {
        std::lock_guard<std::mutex> hold(server.clients_m);
        if (server.clients.size() >= most_clients) {
          return answer(refusal(503, "Service Unavailable", "as many clients as the panel takes"));
        }
        client = std::make_shared<Client>(server, stream.release_socket(), std::move(r));
        server.clients.insert(client);
      }
      return client->start();
    }
    if (has_origin && server.origins.count(origin) == 0) return answer(refusal(403, "Forbidden", "another site's request"));
    if (path == "/") path = "/index.html";
    const PanelFile* file = nullptr;
    for (int i = 0; i < panel_file_count; ++i) {
      if (path == panel_files[i].path) file = &panel_files[i];
    }
    if (file == nullptr) return answer(refusal(404, "Not Found", "no such page"));
    if (!by_cookie) {  // the token traded for a cookie, for the page's own files
      cookie = "Set-Cookie: " + std::string(cookie_name) + "=" + server.token + "; Path=/; HttpOnly; SameSite=Strict\r\n";
    }
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(file->type) +
                       "\r\nContent-Length: " + std::to_string(file->size) +
                       "\r\nCache-Control: no-store\r\nContent-Security-Policy: " + server.csp +
                       "\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n" +
                       cookie + "Connection: close\r\n\r\n";
    if (r.method() != http::verb::head) head.append(reinterpret_cast<const char*>(file->data), file->size);
    answer(std::move(head));
  }

  // The answer written, then the connection closed: what the client still
  // sends is read and let go first (for a while, and a little of it), so
  // that the close does not reset the connection before the answer is read.
  void answer(std::string text) {
    out = std::move(text);
    stream.expires_after(request_time);
    net::async_write(stream, net::buffer(out), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;
      beast::error_code ignored;
      self->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      self->stream.expires_after(std::chrono::seconds(2));
      self->let_go();
    });
  }

  void let_go() {
    stream.async_read_some(net::buffer(drain), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->drained += n;
      if (!ec && self->drained < 64 * 1024) self->let_go();
    });
  }
};

}  // namespace panel_connections

void PanelServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (ec) {  // out of descriptors, say: tried again in a moment
      pause.expires_after(std::chrono::milliseconds(100));
      pause.async_wait([this](beast::error_code e) {
        if (!e) accept();
      });
      return;
    }
    if (connections < most_connections) std::make_shared<Request>(*this, std::move(socket))->start();
    accept();
  });
}

void PanelServer::Impl::broadcast(const std::string& message, bool state) {
  std::lock_guard<std::mutex> hold(clients_m);
  for (const std::shared_ptr<Client>& client : clients) {
    if (client->listening) client->push(message, state);
  }
}

void PanelServer::Impl::reap(const std::shared_ptr<Client>& client) {
  {
    std::lock_guard<std::mutex> hold(join_m);
    if (client->worker.joinable()) client->worker.join();
  }
  std::lock_guard<std::mutex> hold(clients_m);
  clients.erase(client);
}

PanelServer::PanelServer(Panel& panel) : impl_(std::make_unique<Impl>(panel)) {}

PanelServer::~PanelServer() { stop(); }

std::string PanelServer::start(const ListenAt& at, std::string* url) {
  Impl& s = *impl_;
  s.token = new_token();
  std::string ports = host_text(at.address, at.port);
  beast::error_code ec;
  tcp::endpoint endpoint(net::ip::make_address(at.address, ec), static_cast<unsigned short>(at.port));
  if (!ec) s.acceptor.open(endpoint.protocol(), ec);
  // A port given back at the end is taken again at once by the next run.
  if (!ec) s.acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(64, ec);
  if (ec) {
    beast::error_code ignored;
    s.acceptor.close(ignored);
    return "cannot listen on " + ports + " (in use, or not an address of this machine)";
  }
  int port = s.acceptor.local_endpoint().port();
  std::string host = host_text(at.address, port);
  s.hosts = {host};
  if (at.loopback) s.hosts.insert("localhost:" + std::to_string(port));
  for (const std::string& h : s.hosts) s.origins.insert("http://" + h);
  s.csp = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src ws://" + host +
          "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  s.panel.listen([&s](const std::string& message, bool state) { s.broadcast(message, state); });
  s.accept();
  s.runner = std::thread([&s] { s.io.run(); });
  *url = "http://" + host + "/?token=" + s.token;
  return "";
}

void PanelServer::stop() {
  Impl& s = *impl_;
  if (!s.runner.joinable()) return;
  s.panel.listen(nullptr);
  // The I/O thread first: nothing more is read, written or reaped.
  s.io.stop();
  s.runner.join();
  // Then each client's worker, once the request it works is done.
  std::vector<std::shared_ptr<Client>> all;
  {
    std::lock_guard<std::mutex> hold(s.clients_m);
    all.assign(s.clients.begin(), s.clients.end());
  }
  for (const std::shared_ptr<Client>& client : all) {
    {
      std::lock_guard<std::mutex> hold(client->m);
      client->closing = true;
    }
    client->cv.notify_one();
    std::lock_guard<std::mutex> hold(s.join_m);
    if (client->worker.joinable()) client->worker.join();
  }
  std::lock_guard<std::mutex> hold(s.clients_m);
  s.clients.clear();
}
