// SPDX-License-Identifier: MIT
// plltune serve: the chip on its bus as an instrument on the desk, a front
// panel in the browser (tools/panel_server.cpp) and, with --rigctld, rig
// control for other programs. It runs until SIGINT or SIGTERM, which stop
// the clients, let the bus finish what it was doing and give it back.
#include <signal.h>

#include <cstdio>
#include <string>

#include "tools/panel.h"
#include "tools/panel_server.h"
#include "tools/plltune.h"
#include "util/say.h"

int run_serve(const Options& o, const PllChip* known) {
  const PllChip& chip = *known;
  Tuner tuner = tuner_of(o, chip, o.address);
  int address = tuner.address();
  ListenAt page, rig;
  if (std::string error = parse_listen(o.listen.empty() ? "127.0.0.1:0" : o.listen, true, "127.0.0.1", &page); !error.empty()) {
    fail(status_usage, "--listen: " + error);
  }
  if (!o.rigctld.empty()) {
    if (std::string error = parse_listen(o.rigctld, true, "127.0.0.1", &rig); !error.empty()) {
      fail(status_usage, "--rigctld: " + error);
    }
  }
  Bus bus;
  open_bus(bus, o, chip, address);
  if (!o.force) refuse_held_address(bus, address);

  // The signals wait for this thread, in every thread started from here on:
  // the servers stop before the bus is given back.
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, sig);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  Panel panel(o, bus, tuner);
  PanelServer server(panel);
  RigServer rigctld(panel);
  std::string url;
  if (std::string error = server.start(page, &url); !error.empty()) fail(status_usage, "--listen: " + error);
  if (!o.rigctld.empty()) {
    if (std::string error = rigctld.start(rig); !error.empty()) {
      server.stop();
      fail(status_usage, "--rigctld: " + error);
    }
  }
  std::printf("%s\n", url.c_str());
  std::printf("the %s at %s over the %s%s; Ctrl-C ends\n", chip.label, address_text(address).c_str(),
              bus.description.c_str(),
              o.rigctld.empty() ? "" : ("; rig control on " + host_text(rig.address, rig.port)).c_str());
  std::fflush(stdout);
  if (!page.loopback) {
    say("warning: the panel listens on " + page.address + ", beyond this machine: whoever can reach it and "
        "has the token can tune the bus");
  }
  if (!o.rigctld.empty() && !rig.loopback) {
    say("warning: rig control listens on " + rig.address + ", beyond this machine, and asks no token");
  }
  panel.start();

  int sig = 0;
  while (sigwait(&ending, &sig) != 0) {
  }
  rigctld.stop();
  server.stop();
  panel.stop();
  close_bus(bus);
  // The end the signal makes of every run.
  pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
  raise(sig);
  return 128 + sig;
}
