// SPDX-License-Identifier: MIT
// The port layer's choice of backend and the bench itself: its
// configuration, its faults, and the waveform it writes.
#include <gtest/gtest.h>
#include "sim/bench_config.h"
#include "util/shutdown.h"
#include <algorithm>
#include <fstream>

#include <cstdlib>
#include <filesystem>

#include "bench_fixture.h"
#include "run_program.h"

namespace {

TEST(BenchConfigDeathTest, UnusableValuesAreNamedAndEndWithStatus2) {
  struct Case {
    const char* value;
    const char* message;
  };
  for (const Case& c : {
           Case{"bogus", "IIC_PORT: unknown value 'bogus' \\(expected io, io:ADDR, sim, sim:ITEM,..., the adapter's device /dev/..., or "
                          "an I2C bus N\\)"},
           Case{"sim:", "IIC_PORT: empty bench item in 'sim:'"},
           Case{"sim:ser@0x2f8,ser@", "IIC_PORT: bad bench item 'ser@': not an address"},
           Case{"sim:usb@0x2f8", "IIC_PORT: bad bench item 'usb@0x2f8': unknown word 'usb'"},
           Case{"sim:tsa5055@0xc3", "IIC_PORT: bad bench item 'tsa5055@0xc3': a chip's write address is even"},
           Case{"sim:stuck=both", "IIC_PORT: bad bench item 'stuck=both': stuck takes scl or sda"},
           Case{"sim:mcr=0x100", "IIC_PORT: bad bench item 'mcr=0x100': mcr takes a byte"},
           Case{"sim:speed=9", "IIC_PORT: bad bench item 'speed=9': unknown setting 'speed'"},
           Case{"sim:fast", "IIC_PORT: bad bench item 'fast': unknown word"},
           // Numbers are decimal or 0x hexadecimal, nothing else.
           Case{"sim:lock=+3", "IIC_PORT: bad bench item 'lock=\\+3': lock takes a count of reads or 'never'"},
           Case{"sim:lock= 3", "IIC_PORT: bad bench item 'lock= 3': lock takes a count of reads or 'never'"},
           Case{"sim:ser@-0x2f8", "IIC_PORT: bad bench item 'ser@-0x2f8': not an address"},
           Case{"sim:mcr=0x", "IIC_PORT: bad bench item 'mcr=0x': mcr takes a byte"},
           Case{"sim:vco=1G", "IIC_PORT: bad bench item 'vco=1G': vco takes the lock range LOW-HIGH"},
           Case{"sim:vco=2G-1G", "IIC_PORT: bad bench item 'vco=2G-1G': vco takes the lock range LOW-HIGH"},
           // Contradictions.
           Case{"sim:none,ser@0x2f8", "IIC_PORT: 'none' and a port cannot both be on the bench\n$"},
           Case{"sim:nochip,tsa5055@0xc2", "IIC_PORT: 'nochip' and a chip cannot both be on the bench\n$"},
           Case{"sim:ser@0x2f8,lpt@0x2fc", "IIC_PORT: the ports at 0x2f8 and 0x2fc share registers\n$"},
           Case{"sim:tsa5055@0xc2,sda3302@0xc2", "IIC_PORT: two chips at address 0xC2\n$"},
           Case{"sim:lock=3,lock=never", "IIC_PORT: bad bench item 'lock=never': given twice\n$"},
           Case{"sim:ser@0x2f8,ser@0x2f8", "IIC_PORT: bad bench item 'ser@0x2f8': given twice\n$"},
           // The message is one line, of bounded length.
           Case{"sim:lock=1\nsim:lock=2", "IIC_PORT: bad bench item 'lock=1\\\\nsim:lock=2': lock takes"},
           Case{"sim:tsa5055@0xc2,abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz",
                "IIC_PORT: bad bench item 'abcdefghijklmnopqrstuvwxyzabcdefghijklmn\\.\\.\\.': unknown word\n$"},
       }) {
    EXPECT_EXIT((shutdown_own_run(), port_select(context_process(), c.value)), testing::ExitedWithCode(2), std::string("^") + c.message)
        << c.value;
  }
  // Settings given once each, and both lines stuck, are taken.
  for (const char* ok : {"sim:stuck=scl,stuck=sda", "sim:lock=010,stretch=0x10", "sim:ser@0x2f8,lpt@0x300",
                         "sim:vco=900M-1800M"}) {
    std::string why;
    EXPECT_EQ(port_try_select(context_process(), ok, &why), 0) << ok << ": " << why;
  }
}

// Real hardware faults on a port that was not granted; so does the bench.
TEST(BenchConfigDeathTest, AccessWithoutGrantStopsTheProgram) {
  use_bench("sim");
  EXPECT_EXIT((shutdown_own_run(), port_read(0x2FE)), testing::ExitedWithCode(3),
              "^iic bench: read of port 0x2fe without access \\(no port_grant for it\\)\n$");
  EXPECT_EQ(port_grant(0x2F8, 7, 1), 0);
  EXPECT_EQ(port_read(0x2FE), 0x30);
  EXPECT_EQ(port_grant(0x2F8, 7, 0), 0);
  EXPECT_EXIT((shutdown_own_run(), port_write(0x2FC, 0)), testing::ExitedWithCode(3), "write to port 0x2fc");
}

// In a host that does not own its run (a library's caller), the same faults
// end nothing: the failure is kept for the caller, the port goes quiet.
TEST(BenchConfig, ALibrarysHostKeepsItsRun) {
  port_select(context_process(), "sim:lock=soon");
  std::string line;
  EXPECT_EQ(port_failure(context_process(), &line), 2);
  EXPECT_EQ(line, "IIC_PORT: bad bench item 'lock=soon': lock takes a count of reads or 'never'");
  EXPECT_EQ(port_grant(0x2F8, 7, 1), -1);
  EXPECT_EQ(port_read(0x2FE), 0xFF);
  port_write(0x2FC, 0);
  use_bench("sim");
  EXPECT_EQ(port_read(0x2FE), 0xFF);  // no grant: kept, not ended on
  EXPECT_EQ(port_failure(context_process(), &line), 3);
  EXPECT_EQ(line, "iic bench: read of port 0x2fe without access (no port_grant for it)");
}

TEST(BenchGrants, FollowTheContractOfIoperm) {
  use_bench("sim:deny@0x3fa");
  EXPECT_EQ(port_grant(0x3F8, 7, 1), -1);  // one refused port refuses the range
  EXPECT_FALSE(bench::granted(context_process(), 0x3F8));
  EXPECT_EQ(port_grant(0x3F8, 2, 1), 0);
  EXPECT_EQ(port_grant(0xFFFF, 2, 1), -1);
  EXPECT_EQ(port_grant(-1, 1, 1), -1);
  EXPECT_EQ(port_grant(0x3F8, 7, 0), 0);  // giving back is never refused
  EXPECT_FALSE(bench::granted(context_process(), 0x3F9));
}

// Empty addresses float high; writes to them go nowhere.
TEST(BenchPorts, NothingThereReadsFF) {
  use_bench("sim:none");
  ASSERT_EQ(port_grant(0x300, 8, 1), 0);
  port_write(0x300, 0x12);
  EXPECT_EQ(port_read(0x300), 0xFF);
  EXPECT_TRUE(bench::scl(context_process()) && bench::sda(context_process()));
}

// Both adapters drive the one open-drain bus: a line is high only when
// nobody pulls it low.
TEST(BenchBus, LinesAreWiredAnd) {
  use_bench("sim:ser@0x2f8,lpt@0x278,mcr=0x03");
  ASSERT_EQ(port_grant(0x2F8, 7, 1), 0);
  ASSERT_EQ(port_grant(0x278, 3, 1), 0);
  port_write(0x278, 0x01);  // the parallel adapter pulls SCL
  EXPECT_FALSE(bench::scl(context_process()));
  EXPECT_EQ(port_read(0x2FE) & 0x30, 0x20);  // the serial side sees it
  port_write(0x2FC, 0x01);                   // and pulls SCL too
  port_write(0x278, 0x00);
  EXPECT_FALSE(bench::scl(context_process()));
  port_write(0x2FC, 0x03);
  EXPECT_TRUE(bench::scl(context_process()));
  EXPECT_EQ(port_read(0x279) & 0x48, 0x00);
}

// The waveform: SCL declared first, no scope, one time step per port access,
// and a last timestamp after the last change.
TEST(BenchWaveform, VcdOfAStartCondition) {
  ScratchDir dir;
  std::string path = dir.file("bench.vcd");
  setenv("IIC_VCD", path.c_str(), 1);
  use_bench("sim:ser@0x2f8");
  unsetenv("IIC_VCD");
  ASSERT_EQ(port_grant(0x2F8, 7, 1), 0);
  port_write(0x2FC, 0x02);  // SDA low while SCL is high: start
  port_write(0x2FC, 0x00);  // SCL low
  use_bench("sim");         // closes the file
  EXPECT_EQ(read_file(path),
            "$timescale 1 us $end\n"
            "$var wire 1 ! SCL $end\n"
            "$var wire 1 \" SDA $end\n"
            "$enddefinitions $end\n"
            "#0\n1!\n1\"\n"
            "#1\n1!\n0\"\n"
            "#2\n0!\n0\"\n"
            "#3\n");
}

}  // namespace

namespace {

// The developers' table of the bench's items and the table the help
// prints are the same items.
TEST(BenchItems, TheDocsAndTheHelpListTheSameItems) {
  std::ifstream in(std::string(PLLTUNE_SOURCE_DIR) + "/docs/DEVELOPING.md");
  std::vector<std::string> documented;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "| item | meaning |") inside = true;
    if (inside && line.empty()) break;
    if (!inside || line.rfind("| `", 0) != 0) continue;
    std::string item = line.substr(2, line.find(" | ", 2) - 2);
    item.erase(std::remove(item.begin(), item.end(), '`'), item.end());
    documented.push_back(item);
  }
  std::vector<std::string> listed;
  // The chips' item names each model the bench has; the developers' table
  // stands for them all with CHIP@A.
  for (const bench::BenchItem& b : bench::bench_items()) {
    listed.push_back(b.meaning == "a chip at write address A" ? "CHIP@A" : b.item);
  }
  EXPECT_EQ(documented, listed);
}

}  // namespace
