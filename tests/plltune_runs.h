// SPDX-License-Identifier: MIT
// plltune run as a process by the tests: on the bench, or on the kernel's
// I2C bus that the fake device layer serves.
#ifndef PLLTUNE_TESTS_PLLTUNE_RUNS_H
#define PLLTUNE_TESTS_PLLTUNE_RUNS_H

#include <algorithm>
#include <string>
#include <vector>

#include "run_program.h"

// Where a case gives the port with -p only, IIC_PORT refuses every port
// all the same: no run reaches real hardware by mistake.
inline ProgramRun plltune(const std::vector<std::string>& args, std::vector<std::string> env = {"IIC_PORT=sim"}) {
  bool port_set = std::any_of(env.begin(), env.end(), [](const std::string& e) { return e.rfind("IIC_PORT=", 0) == 0; });
  if (!port_set) env.push_back("IIC_PORT=sim:deny");
  return run_program(PLLTUNE, {args, env});
}

// A bus number no machine here has: the fake device layer serves it, and the
// kernel has no such device should the layer not be in place.
constexpr char fake_bus[] = "/dev/i2c-99";

// The fake device layer serving fake_bus on the bench, with more variables
// set or replaced.
inline std::vector<std::string> i2c_env(const std::vector<std::string>& more = {}) {
  std::vector<std::string> env = fake_device_env(fake_bus, "i2c", "sim");
  for (const std::string& m : more) {
    std::string name = m.substr(0, m.find('=') + 1);
    auto same = std::find_if(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    if (same != env.end()) {
      *same = m;
    } else {
      env.push_back(m);
    }
  }
  return env;
}

#endif
