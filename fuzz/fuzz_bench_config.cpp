// SPDX-License-Identifier: MIT
// The bench's configuration (IIC_PORT=sim:...): any text is taken or
// refused without a crash, and a refusal is one line of bounded length.
#include <string>

#include "fuzz_input.h"
#include "sim/bench.h"
#include "util/context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string spec = "sim:" + std::string(reinterpret_cast<const char*>(data), size);
  std::string error;
  FUZZ_CHECK((bench::configure(context_process(), spec.c_str(), &error) == 0) == error.empty());
  FUZZ_CHECK(error.find('\n') == std::string::npos);
  FUZZ_CHECK(error.size() < 160);
  return 0;
}
