// SPDX-License-Identifier: MIT
// The front panel served (plltune serve): the page from the binary and a
// WebSocket to the instrument over civetweb, kept local (a token, the Host
// and Origin checked, sizes and clients bounded); and hamlib's rigctld
// protocol over TCP for rig-control programs.
#ifndef PLLTUNE_TOOLS_PANEL_SERVER_H
#define PLLTUNE_TOOLS_PANEL_SERVER_H

#include <memory>
#include <string>

class Panel;

// An address to listen on: a literal IPv4 or IPv6 address and a port.
struct ListenAt {
  std::string address;  // "127.0.0.1", "::1"
  int port = 0;         // 0: one chosen free
  bool loopback = true;
};
// "ADDR:PORT" ("[::1]:8642"), or with bare_port "PORT" alone on
// default_address: "" or what is wrong. An address that stands for every
// interface is refused: a page checks the address it is asked by.
std::string parse_listen(const std::string& text, bool bare_port, const std::string& default_address, ListenAt* at);
// "127.0.0.1:8642", "[::1]:8642"
std::string host_text(const std::string& address, int port);

// Built into the binary (tools/panel/, compiled into panel_files.cpp).
struct PanelFile {
  const char* path;  // "/panel.js"
  const char* type;  // "text/javascript; charset=utf-8"
  const unsigned char* data;
  unsigned long size;
};
extern const PanelFile panel_files[];
extern const int panel_file_count;

class PanelServer {
 public:
  explicit PanelServer(Panel& panel);
  ~PanelServer();
  // Serves at; url receives the page's address with its token. "" or why not.
  std::string start(const ListenAt& at, std::string* url);
  void stop();
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

class RigServer {
 public:
  explicit RigServer(Panel& panel);
  ~RigServer();
  // "" or why it cannot listen there.
  std::string start(const ListenAt& at);
  void stop();
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// One line of the rigctld protocol answered, for rig control and its tests:
// the answer's text (lines ending "\n"), "" for none; quit is set by q.
std::string rigctl_answer(Panel& panel, const std::string& line, bool* quit);

#endif
