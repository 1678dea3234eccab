/*
 * Decodes the levels of SCL and SDA into I2C events and writes them, when asked, as a text trace
 * with a line per transfer and as a VCD waveform. open_outputs opens the files, reset_lines sets
 * the levels that later changes are compared with, and lines takes each new pair of levels: it
 * stamps the waveform, feeds the Decoder and prints a transfer once its stop is seen. finish
 * closes both files. These functions share the process-wide out, so one bus is traced at a time.
 */
#include "sim/bus_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bustrace {

std::string describe(const BusEvent& e) {
  char buf[16];
  switch (e.kind) {
    case BusEvent::start: return "S";
    case BusEvent::stop: return "P";
    default: std::snprintf(buf, sizeof buf, "%02X%c", e.value, e.ack ? '+' : '-'); return buf;
  }
}

// The bit and byte counters are left alone: clocks are ignored until a start, and a start zeroes
// them.
void Decoder::reset(bool scl, bool sda) {
  scl_ = scl;
  sda_ = sda;
  in_transfer_ = false;
  line_.clear();
  done_.clear();
}

std::string Decoder::take_line() {
  std::string line;
  line.swap(done_);
  return line;
}

void Decoder::lines(bool scl, bool sda, std::vector<BusEvent>* events) {
  bool was_scl = scl_;
  bool was_sda = sda_;
  scl_ = scl;
  sda_ = sda;
  if (was_scl && scl && was_sda != sda) {
    if (!sda) {  // SDA falls while SCL is high: a start, or a repeated one
      // A repeated start goes on with the same text line, as in "S C2+ Sr C3+". The clock rise
      // before it was already counted as a data bit; zeroing bit_ and shift_ below drops it.
      line_ = in_transfer_ ? line_ + " Sr" : "S";
      in_transfer_ = true;
      reading_ = false;
      bit_ = 0;
      shift_ = 0;
      byte_index_ = 0;
      events->push_back({BusEvent::start, 0, false});
    } else if (in_transfer_) {  // SDA rises while SCL is high: a stop
      done_ = line_ + " P\n";
      line_.clear();
      in_transfer_ = false;
      events->push_back({BusEvent::stop, 0, false});
    }
    return;
  }
  // Falling clocks and SDA changes under a low SCL carry no data. If both lines change in one call
  // and SCL rises, the new SDA level is the one sampled.
  if (was_scl || !scl || !in_transfer_) return;
  // SCL rises: the receiver samples SDA.
  if (bit_ < 8) {
    shift_ = shift_ << 1 | (sda ? 1 : 0);
    ++bit_;
    return;
  }
  // The ninth rise is the acknowledge clock, where a low SDA means yes.
  bool ack = !sda;
  char text[16];
  std::snprintf(text, sizeof text, " %s%02X%c", reading_ ? "<" : "", shift_, ack ? '+' : '-');
  line_ += text;
  events->push_back({BusEvent::byte, shift_, ack});
  // Only the first byte after a start sets the direction, and it is printed before reading_
  // changes, so the address has no "<": 0xC3, then 0x40 not acknowledged, gives "S C3+ <40-".
  if (byte_index_++ == 0) reading_ = (shift_ & 1) != 0;
  bit_ = 0;
  shift_ = 0;
}

namespace {

struct Outputs {
  FILE* trace = nullptr;
  FILE* vcd = nullptr;
  Decoder decoder;
  uint64_t last_time = 0;
  bool scl = true;
  bool sda = true;
};
Outputs out;

void vcd_values(uint64_t time) {
  std::fprintf(out.vcd, "#%llu\n%d!\n%d\"\n", static_cast<unsigned long long>(time), out.scl ? 1 : 0,
               out.sda ? 1 : 0);
  out.last_time = time;
}

// Opened without following a symbolic link in the last component (a link
// planted there would make a root run write through it), and without
// waiting for a reader of a FIFO. Nothing is truncated yet.
int open_output(const char* variable, const char* path, std::string* error) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd >= 0) return fd;
  const char* reason = errno == ELOOP   ? "is a symbolic link, which is not followed"
                       : errno == ENXIO ? "is a FIFO that nobody reads"
                                        : std::strerror(errno);
  *error = std::string(variable) + "=" + path + ": " + reason;
  return -1;
}

// Empties a regular file, then makes writes blocking again, so that a full FIFO delays the writer
// instead of failing the write. The returned stream owns fd.
FILE* start_writing(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
    // A file that cannot be emptied is written over from the start.
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fdopen(fd, "w");
}

}  // namespace

std::string open_outputs(const char* timescale) {
  // secure_getenv gives null in a set-user-ID run, which therefore opens neither file.
  return open_outputs(timescale, secure_getenv("IIC_TRACE"), secure_getenv("IIC_VCD"));
}

std::string open_outputs(const char* timescale, const char* trace_path, const char* vcd_path) {
  // Ends a trace still open from an earlier call, so its streams are closed before out is filled
  // again.
  finish(0, 0);
  if (trace_path != nullptr && *trace_path == '\0') trace_path = nullptr;
  if (vcd_path != nullptr && *vcd_path == '\0') vcd_path = nullptr;
  std::string error;
  int trace_fd = trace_path ? open_output("IIC_TRACE", trace_path, &error) : -1;
  int vcd_fd = error.empty() && vcd_path ? open_output("IIC_VCD", vcd_path, &error) : -1;
  struct stat a, b;
  // Compares device and inode, so two names of one file are caught too; two streams with offsets
  // of their own would overwrite each other. Devices such as /dev/null may be shared.
  if (error.empty() && trace_fd >= 0 && vcd_fd >= 0 && fstat(trace_fd, &a) == 0 && fstat(vcd_fd, &b) == 0 &&
      a.st_dev == b.st_dev && a.st_ino == b.st_ino && S_ISREG(a.st_mode)) {
    error = std::string("IIC_TRACE and IIC_VCD name the same file (") + vcd_path + "): give each its own";
  }
  if (!error.empty()) {
    if (trace_fd >= 0) close(trace_fd);
    if (vcd_fd >= 0) close(vcd_fd);
    return error;
  }
  if (trace_fd >= 0) out.trace = start_writing(trace_fd);
  if (vcd_fd >= 0) out.vcd = start_writing(vcd_fd);
  out.last_time = 0;
  if (out.vcd) {
    std::fprintf(out.vcd, "$timescale %s $end\n$var wire 1 ! SCL $end\n$var wire 1 \" SDA $end\n$enddefinitions $end\n",
                 timescale);
    vcd_values(0);
  }
  return "";
}

void reset_lines(bool scl, bool sda) {
  out.scl = scl;
  out.sda = sda;
  out.decoder.reset(scl, sda);
}

void lines(uint64_t time, bool scl, bool sda, std::vector<BusEvent>* events) {
  if (scl == out.scl && sda == out.sda) return;
  out.scl = scl;
  out.sda = sda;
  if (out.vcd) vcd_values(time);
  std::vector<BusEvent> seen;
  // The decoder appends its events unconditionally, so a caller that wants none gets a scratch
  // vector. The finished line is taken at once because the next stop would replace it.
  out.decoder.lines(scl, sda, events ? events : &seen);
  std::string line = out.decoder.take_line();
  if (out.trace && !line.empty()) {
    std::fputs(line.c_str(), out.trace);
    std::fflush(out.trace);
  }
}

void note(const std::string& text) {
  if (out.trace && !text.empty()) {
    std::fputs(text.c_str(), out.trace);
    std::fflush(out.trace);
  }
}

bool open() { return out.trace != nullptr || out.vcd != nullptr; }

void finish(uint64_t accesses, uint64_t end_time) {
  if (out.trace) {
    if (out.decoder.in_transfer()) std::fputs((out.decoder.pending() + " ...\n").c_str(), out.trace);
    std::fprintf(out.trace, "end: %llu port accesses\n", static_cast<unsigned long long>(accesses));
    std::fclose(out.trace);
  }
  // A last timestamp after the last change, so viewers see the final state.
  if (out.vcd) {
    // Timestamps must grow: with the last change at 500 and an end_time of 0, the file ends with
    // #501.
    if (end_time <= out.last_time) end_time = out.last_time + 1;
    std::fprintf(out.vcd, "#%llu\n", static_cast<unsigned long long>(end_time));
    std::fclose(out.vcd);
  }
  out.trace = nullptr;
  out.vcd = nullptr;
}

}  // namespace bustrace
