// SPDX-License-Identifier: MIT
// What the tests of a USB I2C adapter's model share: plltune run on it with
// a port value of its own (IIC_PORT a bench that refuses), and its output
// made comparable with the same run on the bench's serial adapter.
#ifndef PLLTUNE_TESTS_USB_MODEL_ADAPTER_TEST_H
#define PLLTUNE_TESTS_USB_MODEL_ADAPTER_TEST_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <utility>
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
#ifdef PYTHON_PACKAGE_DIR
  // The library and the Python module on a model (Model, with its
  // ModelOptions) at port: the same bytes and acknowledges, and the same
  // USB transfers, as the command line's tune.
  template <class Model, class ModelOptions>
  void python_as_the_command_line(const std::string& port) {
    const std::string script =
        "import plltune\n"
        "with plltune.open('" + port + "') as bus:\n"
        "    t = bus.tune('tsa5511', 1.6e9)\n"
        "    print(t.divider, t.bytes.hex(), t.acknowledged, bus.status('tsa5511').byte)\n"
        "    print(bus.transfer([plltune.write(0x61, b'\\x32\\x00\\xce\\x02'), plltune.read(0x61, 1)]))\n";
    ModelOptions o;
    o.bench = "sim:ser@0x2f8,tsa5511@0xc2";
    o.trace = dir.file("bus.txt");
    ProgramOptions p;
    p.args = {"-c", script};
    p.env = {"PYTHONPATH=" PYTHON_PACKAGE_DIR, "IIC_PORT=sim:deny"};
    p.other_tool = true;
    decltype(std::declval<Model&>().counts()) python, command_line;
    ProgramRun py;
    {
      Model model(o);
      py = run_program("/usr/bin/python3", p);
      python = model.counts();
      EXPECT_EQ(bus_lines(model.transcript()),
                "S C2+ 64+ 00+ CE+ 02+ P\nS C3+ <00- P\nS C2+ 32+ 00+ CE+ 02+ Sr C3+ <00- P\n");
    }
    EXPECT_EQ(py.out, "25600 c26400ce02 True 0\n[b'\\x00']\n") << py.err;
    EXPECT_EQ(py.status, 0);
    EXPECT_THAT(python.violations, testing::IsEmpty());
    o.trace.clear();
    {
      Model model(o);
      ProgramRun cli = run({"tune", "--wait", "0", "tsa5511", "1.6G", "-p", port});
      EXPECT_EQ(cli.status, 0) << cli.err;
      command_line = model.counts();
    }
    // The command line's tune and status read, and the transfer's two messages.
    EXPECT_EQ(python.bulk_out, command_line.bulk_out + 2);
    EXPECT_EQ(python.bulk_in, command_line.bulk_in + 2);
  }
#endif
  ScratchDir dir;
};

#endif
