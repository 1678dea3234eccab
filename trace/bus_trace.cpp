// SPDX-License-Identifier: MIT
// The transcript and waveform files, written with write(2) from buffers of
// their own, and the I2C decoder that feeds the transcript.
#include "trace/bus_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "util/context.h"
#include "util/privilege.h"
#include "util/shutdown.h"
#include "util/text.h"

namespace bustrace {

std::string describe(const BusEvent& e) {
  char buf[16];
  switch (e.kind) {
    case BusEvent::start: return "S";
    case BusEvent::stop: return "P";
    default: std::snprintf(buf, sizeof buf, "%02X%c", e.value, e.ack ? '+' : '-'); return buf;
  }
}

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
  if (was_scl || !scl || !in_transfer_) return;
  // SCL rises: the receiver samples SDA.
  if (bit_ < 8) {
    shift_ = shift_ << 1 | (sda ? 1 : 0);
    ++bit_;
    return;
  }
  bool ack = !sda;
  // " C2+", or " <00-" for a byte the master read: no formatting call, as
  // every byte on the bench passes here.
  static const char hex[] = "0123456789ABCDEF";
  char text[6];
  size_t n = 0;
  text[n++] = ' ';
  if (reading_) text[n++] = '<';
  text[n++] = hex[(shift_ >> 4) & 0xF];
  text[n++] = hex[shift_ & 0xF];
  text[n++] = ack ? '+' : '-';
  line_.append(text, n);
  events->push_back({BusEvent::byte, shift_, ack});
  if (byte_index_++ == 0) reading_ = (shift_ & 1) != 0;
  bit_ = 0;
  shift_ = 0;
}

namespace {

// An output file with a buffer of its own, written with write(2): a signal
// handler can then finish the file with async-signal-safe calls only.
struct Output {
  int fd = -1;
  std::string name;  // "IIC_TRACE=path", for messages
  std::string path;
  bool created = false;  // made by this run: taken away again when the run is refused
  char buffer[16384];
  size_t used = 0;
  bool failed = false;
  dev_t dev = 0;  // a regular file's identity, else 0
  ino_t ino = 0;
};

// The regular files the open buses write, for the whole process: two buses
// never write one file (the second would empty the first's).
std::vector<const Output*> writing;
std::mutex writing_lock;

void written(const Output* o, bool on) {
  std::lock_guard<std::mutex> lock(writing_lock);
  if (on) {
    writing.push_back(o);
  } else {
    writing.erase(std::remove(writing.begin(), writing.end(), o), writing.end());
  }
}

bool written_by_another_bus(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::lock_guard<std::mutex> lock(writing_lock);
  for (const Output* o : writing) {
    if (o->dev == st.st_dev && o->ino == st.st_ino) return true;
  }
  return false;
}

struct Outputs {
  Output trace;
  Output vcd;
  Decoder decoder;
  uint64_t last_time = 0;
  bool scl = true;
  bool sda = true;
  const uint64_t* accesses = nullptr;  // counted by the caller
  int steps_per_access = 1;
  FailureListener failure_listener = nullptr;
  BusContext* context = nullptr;  // the bus's, which its listener is told of
};

Outputs& outputs_of(BusContext* c) { return context_state<Outputs>(c); }

// async-signal-safe
bool drain(Output& o) {
  size_t done = 0;
  while (done < o.used) {
    ssize_t n = ::write(o.fd, o.buffer + done, o.used - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  o.used = 0;
  return true;
}

// async-signal-safe: a decimal number into text, which must hold 24 bytes.
size_t decimal(uint64_t value, char* text) {
  char digits[24];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  return n;
}

// async-signal-safe
void put_raw(Output& o, const char* data, size_t n) {
  while (n > 0 && o.fd >= 0) {
    if (o.used == sizeof o.buffer && !drain(o)) {
      o.failed = true;
      return;
    }
    size_t k = n < sizeof o.buffer - o.used ? n : sizeof o.buffer - o.used;
    std::memcpy(o.buffer + o.used, data, k);
    o.used += k;
    data += k;
    n -= k;
  }
}

// A file that cannot be written any more fails the run: what it holds would
// no longer be the run. (Not called while the files are being finished.)
void check(Outputs& files, Output& o) {
  if (!o.failed) return;
  int error = errno;
  ::close(o.fd);
  o.fd = -1;
  if (files.failure_listener != nullptr) files.failure_listener(files.context, o.name + ": " + std::strerror(error));
}

void put(Outputs& files, Output& o, const char* data, size_t n, bool flush) {
  if (o.fd < 0) return;
  shutdown_hold();  // a signal finishes the file after this change
  put_raw(o, data, n);
  if (flush && !o.failed && !drain(o)) o.failed = true;
  shutdown_release();
  check(files, o);
}

void put(Outputs& files, Output& o, const std::string& text, bool flush) {
  put(files, o, text.data(), text.size(), flush);
}

void vcd_values(Outputs& files, uint64_t time) {
  char text[64];
  int n = std::snprintf(text, sizeof text, "#%llu\n%d!\n%d\"\n", static_cast<unsigned long long>(time),
                        files.scl ? 1 : 0, files.sda ? 1 : 0);
  put(files, files.vcd, text, static_cast<size_t>(n), false);
  files.last_time = time;
}

// Opened without following a symbolic link in the last component (a link
// planted there would make a root run write through it), and without
// waiting for a reader of a FIFO. Nothing is truncated yet.
int open_output(const char* variable, const char* path, bool* created, std::string* error) {
  constexpr int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  *created = false;
  int fd = ::open(path, flags);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path, flags | O_CREAT | O_EXCL, 0644);
    *created = fd >= 0;
  }
  if (fd >= 0) return fd;
  const char* reason = errno == ELOOP   ? "a symbolic link, which is not followed"
                       : errno == ENXIO ? "a FIFO that nobody reads"
                                        : std::strerror(errno);
  *error = std::string(variable) + "=" + shown(path, 80) + ": " + reason;
  return -1;
}

// A file this run made, taken away: only while the path still names it.
void remove_created(const char* path, int fd) {
  struct stat a, b;
  if (fstat(fd, &a) == 0 && lstat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) unlink(path);
}

void start_writing(Output& o, int fd, bool created, const char* variable, const char* path) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
    // A file that cannot be emptied is written over from the start.
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  o.fd = fd;
  o.name = std::string(variable) + "=" + shown(path, 80);
  o.path = path;
  o.created = created;
  o.used = 0;
  o.failed = false;
  o.dev = 0;
  o.ino = 0;
  if (S_ISREG(st.st_mode)) {
    o.dev = st.st_dev;
    o.ino = st.st_ino;
    written(&o, true);
  }
}

// Returns "" or what went wrong at the end of the file.
std::string close_output(Output& o) {
  if (o.fd < 0) return "";
  std::string error;
  if (o.failed || !drain(o)) error = o.name + ": " + std::strerror(errno);
  if (::close(o.fd) != 0 && error.empty()) error = o.name + ": " + std::strerror(errno);
  o.fd = -1;
  o.used = 0;
  if (o.dev != 0 || o.ino != 0) written(&o, false);
  o.dev = 0;
  o.ino = 0;
  return error;
}

}  // namespace

void count_accesses(BusContext* c, const uint64_t* accesses, int steps_per_access) {
  Outputs& files = outputs_of(c);
  files.accesses = accesses;
  files.steps_per_access = steps_per_access;
}

std::string open_outputs(BusContext* c, const char* timescale) {
  return open_outputs(c, timescale, privilege_getenv("IIC_TRACE"), privilege_getenv("IIC_VCD"));
}

std::string open_outputs(BusContext* c, const char* timescale, const char* trace_path, const char* vcd_path) {
  Outputs& files = outputs_of(c);
  finish(c, 0, 0);
  if (trace_path != nullptr && *trace_path == '\0') trace_path = nullptr;
  if (vcd_path != nullptr && *vcd_path == '\0') vcd_path = nullptr;
  std::string error;
  bool trace_created = false, vcd_created = false;
  int trace_fd = trace_path ? open_output("IIC_TRACE", trace_path, &trace_created, &error) : -1;
  int vcd_fd = error.empty() && vcd_path ? open_output("IIC_VCD", vcd_path, &vcd_created, &error) : -1;
  struct stat a, b;
  if (error.empty() && trace_fd >= 0 && vcd_fd >= 0 && fstat(trace_fd, &a) == 0 && fstat(vcd_fd, &b) == 0 &&
      a.st_dev == b.st_dev && a.st_ino == b.st_ino && S_ISREG(a.st_mode)) {
    error = "IIC_TRACE and IIC_VCD name the same file (" + shown(vcd_path, 80) + "): give each its own";
  }
  if (error.empty() && trace_fd >= 0 && written_by_another_bus(trace_fd)) {
    error = "IIC_TRACE=" + shown(trace_path, 80) + ": another bus of this process writes it; give each bus its own";
  }
  if (error.empty() && vcd_fd >= 0 && written_by_another_bus(vcd_fd)) {
    error = "IIC_VCD=" + shown(vcd_path, 80) + ": another bus of this process writes it; give each bus its own";
  }
  if (!error.empty()) {
    if (trace_fd >= 0 && trace_created) remove_created(trace_path, trace_fd);
    if (vcd_fd >= 0 && vcd_created) remove_created(vcd_path, vcd_fd);
    if (trace_fd >= 0) ::close(trace_fd);
    if (vcd_fd >= 0) ::close(vcd_fd);
    return error;
  }
  if (trace_fd >= 0) start_writing(files.trace, trace_fd, trace_created, "IIC_TRACE", trace_path);
  if (vcd_fd >= 0) start_writing(files.vcd, vcd_fd, vcd_created, "IIC_VCD", vcd_path);
  files.last_time = 0;
  if (files.vcd.fd >= 0) {
    put(files, files.vcd, std::string("$timescale ") + timescale +
                     " $end\n$var wire 1 ! SCL $end\n$var wire 1 \" SDA $end\n$enddefinitions $end\n",
        false);
    vcd_values(files, 0);
  }
  return "";
}

void reset_lines(BusContext* c, bool scl, bool sda) {
  Outputs& files = outputs_of(c);
  files.scl = scl;
  files.sda = sda;
  files.decoder.reset(scl, sda);
}

void lines(BusContext* c, uint64_t time, bool scl, bool sda, std::vector<BusEvent>* events) {
  Outputs& files = outputs_of(c);
  if (scl == files.scl && sda == files.sda) return;
  files.scl = scl;
  files.sda = sda;
  if (files.vcd.fd >= 0) vcd_values(files, time);
  std::vector<BusEvent> seen;
  files.decoder.lines(scl, sda, events ? events : &seen);
  if (!files.decoder.line_ready()) return;
  std::string line = files.decoder.take_line();
  if (!line.empty()) {
    put(files, files.trace, line, true);
    put(files, files.vcd, nullptr, 0, true);  // a transfer done: a full disk shows now, not a buffer later
  }
}

void note(BusContext* c, const std::string& text) {
  Outputs& files = outputs_of(c);
  if (!text.empty()) put(files, files.trace, text, true);
}

bool open(BusContext* c) {
  const Outputs* files = context_find<Outputs>(c);
  return files != nullptr && (files->trace.fd >= 0 || files->vcd.fd >= 0);
}

void discard_created(BusContext* c) {
  Outputs& files = outputs_of(c);
  for (Output* o : {&files.trace, &files.vcd}) {
    if (o->fd < 0 || !o->created) continue;
    remove_created(o->path.c_str(), o->fd);
    ::close(o->fd);
    o->fd = -1;
    o->used = 0;
    if (o->dev != 0 || o->ino != 0) written(o, false);
    o->dev = 0;
    o->ino = 0;
  }
}

void on_failure(BusContext* c, FailureListener listener) { outputs_of(c).failure_listener = listener; }

std::string finish(BusContext* c, uint64_t accesses, uint64_t end_time) {
  Outputs& files = outputs_of(c);
  shutdown_hold();  // a signal now only waits: the files are being finished
  if (files.trace.fd >= 0) {
    std::string tail;
    if (files.decoder.in_transfer()) tail = files.decoder.pending() + " ...\n";
    tail += "end: " + std::to_string(accesses) + " port accesses\n";
    put_raw(files.trace, tail.data(), tail.size());
  }
  // A last timestamp after the last change, so viewers see the final state.
  if (files.vcd.fd >= 0) {
    if (end_time <= files.last_time) end_time = files.last_time + 1;
    std::string tail = "#" + std::to_string(end_time) + "\n";
    put_raw(files.vcd, tail.data(), tail.size());
  }
  std::string error = close_output(files.trace);
  std::string vcd_error = close_output(files.vcd);
  if (error.empty()) error = vcd_error;
  shutdown_release();
  return error;
}

// async-signal-safe: the closing line and the last timestamp.
void finish_from_signal(BusContext* c) {
  Outputs* out = context_find<Outputs>(c);
  if (out == nullptr) return;
  uint64_t accesses = out->accesses ? *out->accesses : 0;
  char text[64];
  if (out->trace.fd >= 0 && !out->trace.failed) {
    size_t n = 0;
    std::memcpy(text, "end: ", 5);
    n = 5 + decimal(accesses, text + 5);
    std::memcpy(text + n, " port accesses\n", 15);
    put_raw(out->trace, text, n + 15);
    drain(out->trace);
  }
  if (out->vcd.fd >= 0 && !out->vcd.failed) {
    uint64_t end = accesses * static_cast<uint64_t>(out->steps_per_access) + 1;
    if (end <= out->last_time) end = out->last_time + 1;
    text[0] = '#';
    size_t n = 1 + decimal(end, text + 1);
    text[n++] = '\n';
    put_raw(out->vcd, text, n);
    drain(out->vcd);
  }
}

}  // namespace bustrace
