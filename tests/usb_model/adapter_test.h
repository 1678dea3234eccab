// SPDX-License-Identifier: MIT
// What the tests of a USB I2C adapter's model share: plltune run on it with
// a port value of its own (IIC_PORT a bench that refuses), and its output
// made comparable with the same run on the bench's serial adapter.
#ifndef PLLTUNE_TESTS_USB_MODEL_ADAPTER_TEST_H
#define PLLTUNE_TESTS_USB_MODEL_ADAPTER_TEST_H

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "run_program.h"
#include "usb_model/usb_device.h"

// Output with the adapter's name (names) and the bench's made the same,
// without the hint to test an adapter's lines, which a CH341A has not, and
// without the times a sweep measured.
inline std::string comparable_with_bench(const std::string& out, const std::regex& names) {
  static const std::regex bench("(the )?serial adapter at 0x2f8 \\(bench\\)");
  static const std::regex hint(" \\(on a new adapter, plltune check tests its lines\\)");
  static const std::regex lock_ms("(  yes  yes  0x[0-9A-F]{2} +[0-9]+) +[0-9.]+\n");
  std::string same = std::regex_replace(std::regex_replace(out, bench, "<the bus>"), names, "<the bus>");
  return std::regex_replace(std::regex_replace(same, hint, ""), lock_ms, "$1 <ms>\n");
}

class UsbAdapterTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!in_umockdev()) GTEST_SKIP() << "needs umockdev-wrapper";
  }
  ProgramRun run(std::vector<std::string> args, std::vector<std::string> env = {}, ProgramOptions options = {}) {
    options.args = std::move(args);
    options.env = std::move(env);
    options.env.push_back("IIC_PORT=sim:deny");
    return run_program(PLLTUNE, options);
  }
  ScratchDir dir;
};

#endif
