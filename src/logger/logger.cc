#include "logger/logger.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "utils/multierr/abort.h"
#include "utils/syncx/mutex.h"
#include "utils/utf8/utf8.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VX_LEAK_CHECK 1
#endif
#ifdef VX_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace logger {

namespace {

std::atomic<int> global_level{static_cast<int>(Level::kTrace)};

struct Sink {
  std::shared_ptr<Writer> writer;
  colors::Profile profile = colors::Profile::kNoColor;
};

class FdWriter final : public Writer {
 public:
  void Write(std::string_view line) override {
    while (!line.empty()) {
      ssize_t n = ::write(2, line.data(), line.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      line.remove_prefix(static_cast<size_t>(n));
    }
  }
};

syncx::Mutex& SinkMutex() {
  static syncx::Mutex m;
  return m;
}

Sink& GlobalSink() REQUIRES(SinkMutex()) {
  static Sink sink{std::make_shared<FdWriter>(), colors::Profile::kNoColor};
  return sink;
}

Sink CurrentSink() {
  syncx::MutexLock lock(SinkMutex());
  return GlobalSink();
}

std::function<void(int)>& ExitHook() {
  static std::function<void(int)> hook;
  return hook;
}

[[noreturn]] void EndProcess(int code) {
  if (auto& hook = ExitHook()) {
    hook(code);
  }
  ExitProcess(code);
}

// Plain printable ASCII goes out as it is (the empty text too); anything
// else is quoted.
bool NeedsQuoting(std::string_view s) {
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '\\') return true;
  }
  return false;
}

// Double-quoted with the usual escapes; bytes that are not valid UTF-8 are
// written as \x escapes so that a line never carries raw control bytes.
std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\a':
        out += "\\a";
        ++i;
        continue;
      case '\b':
        out += "\\b";
        ++i;
        continue;
      case '\f':
        out += "\\f";
        ++i;
        continue;
      case '\v':
        out += "\\v";
        ++i;
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::Decode(s, i);
    if (!d.valid) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    const uint32_t cp = d.value;
    const size_t len = d.width;
    // C1 controls and the line and paragraph separators would let a value
    // steer a terminal or break a line; they are escaped like C0 controls.
    if ((cp >= 0x80 && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029) {
      out += fmt::format("\\u{:04x}", cp);
      i += len;
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
  }
  out.push_back('"');
  return out;
}

struct Glyph {
  const char* text;
  int color;  // -1: none
};

Glyph LevelGlyph(Level level, bool has_level) {
  if (!has_level) return {"???", -1};
  switch (level) {
    case Level::kTrace:
      return {"TRC", colors::kTheme[1]};
    case Level::kDebug:
      return {"DBG", colors::kTheme[0]};
    case Level::kInfo:
      return {"\xe2\x86\x92", colors::kTheme[9]};
    case Level::kWarn:
      return {"!", colors::kTheme[7]};
    case Level::kError:
      return {"x", colors::kTheme[3]};
    case Level::kFatal:
      return {"FTL", colors::kTheme[3]};
    case Level::kPanic:
      return {"PNC", colors::kTheme[3]};
    default:
      return {"???", -1};
  }
}

std::string CallerText(std::string_view path) {
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return std::string(path);
  std::string_view cwd(buf);
  std::string_view p = path;
  if (p.substr(0, cwd.size()) == cwd) p.remove_prefix(cwd.size());
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  return std::string(p);
}

}  // namespace

std::string LevelName(Level level) {
  switch (level) {
    case Level::kTrace:
      return "trace";
    case Level::kDebug:
      return "debug";
    case Level::kInfo:
      return "info";
    case Level::kWarn:
      return "warn";
    case Level::kError:
      return "error";
    case Level::kFatal:
      return "fatal";
    case Level::kPanic:
      return "panic";
    case Level::kNoLevel:
      return "";
    case Level::kDisabled:
      return "disabled";
  }
  return std::to_string(static_cast<int>(level));
}

std::optional<Level> ParseLevel(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::pair<std::string_view, Level> kNames[] = {
      {"trace", Level::kTrace}, {"debug", Level::kDebug}, {"info", Level::kInfo},
      {"warn", Level::kWarn},   {"error", Level::kError}, {"fatal", Level::kFatal},
      {"panic", Level::kPanic}, {"", Level::kNoLevel},    {"disabled", Level::kDisabled}};
  for (const auto& [name, level] : kNames) {
    if (lower == name) return level;
  }
  int value = 0;
  const char* first = lower.data();
  const char* last = lower.data() + lower.size();
  if (first != last && *first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last || value < -128 || value > 127) return std::nullopt;
  return static_cast<Level>(static_cast<int8_t>(value));
}

void SetGlobalLevel(Level level) { global_level.store(static_cast<int>(level)); }
Level GlobalLevel() { return static_cast<Level>(global_level.load()); }

struct BufferedWriter::State {
  syncx::SharedMutex lock;
  syncx::Mutex append ACQUIRED_AFTER(lock);  // buffer appends are serialised while paused
  bool paused GUARDED_BY(lock) = false;
  std::string buf GUARDED_BY(append);
};

BufferedWriter::BufferedWriter(int fd) : fd_(fd), state_(std::make_unique<State>()) {}
BufferedWriter::~BufferedWriter() = default;

void BufferedWriter::WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void BufferedWriter::Write(std::string_view bytes) {
  syncx::ReaderLock lock(state_->lock);
  if (state_->paused) {
    syncx::MutexLock append(state_->append);
    state_->buf.append(bytes);
    return;
  }
  WriteAll(fd_, bytes);
}

void BufferedWriter::Flush() {
  syncx::WriterLock lock(state_->lock);
  // The buffer is the append lock's, though nothing appends while the
  // writers are held off.
  syncx::MutexLock append(state_->append);
  WriteAll(fd_, state_->buf);
  state_->buf.clear();
}

void BufferedWriter::Pause() {
  syncx::WriterLock lock(state_->lock);
  state_->paused = true;
}

void BufferedWriter::Resume() {
  syncx::WriterLock lock(state_->lock);
  if (!state_->paused) return;
  state_->paused = false;
  syncx::MutexLock append(state_->append);
  WriteAll(fd_, state_->buf);
  state_->buf.clear();
}

std::string FormatConsoleLine(Level level, bool has_level, std::string_view caller, std::string_view message,
                              const std::vector<Field>& fields, colors::Profile profile) {
  std::string line;
  auto part = [&line](std::string_view p) {
    if (p.empty()) return;
    if (!line.empty()) line.push_back(' ');
    line.append(p);
  };
  Glyph glyph = LevelGlyph(level, has_level);
  part(glyph.color < 0 ? std::string(glyph.text)
                       : colors::Colorize(glyph.text, static_cast<uint8_t>(glyph.color), profile));
  if (!caller.empty()) part(CallerText(caller));
  part(message);

  // A name given twice shows once, with its last value.
  std::vector<const Field*> order;
  order.reserve(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    bool later = false;
    for (size_t j = i + 1; j < fields.size() && !later; ++j) later = fields[j].name == fields[i].name;
    if (!later) order.push_back(&fields[i]);
  }
  std::stable_sort(order.begin(), order.end(), [](const Field* a, const Field* b) {
    bool ae = a->name == "error", be = b->name == "error";
    if (ae != be) return ae;
    return a->name < b->name;
  });
  bool first = true;
  for (const Field* f : order) {
    if (first && line.empty()) {
      first = false;
    } else {
      line.push_back(' ');
      first = false;
    }
    bool is_error = f->name == "error";
    uint8_t name_color = is_error ? colors::kTheme[3] : colors::kTheme[0];
    line += colors::Colorize(f->name + "=", name_color, profile);
    std::string value;
    switch (f->kind) {
      case Field::Kind::kText:
        value = NeedsQuoting(f->value) ? Quote(f->value) : f->value;
        break;
      case Field::Kind::kNumber:
      case Field::Kind::kJson:
        value = f->value;
        break;
    }
    line += is_error ? colors::Colorize(value, colors::kTheme[3], profile) : value;
  }
  line.push_back('\n');
  return line;
}

void InstallConsole(std::shared_ptr<Writer> writer, colors::Profile profile) {
  syncx::MutexLock lock(SinkMutex());
  GlobalSink() = Sink{std::move(writer), profile};
}

void InstallConsole(std::shared_ptr<Writer> writer) { InstallConsole(std::move(writer), colors::ProcessProfile()); }

std::shared_ptr<BufferedWriter> StdErr() {
  static const std::shared_ptr<BufferedWriter> writer = [] {
    int fd = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) fd = 2;
    multierr::SetPanicFd(fd);
    return std::make_shared<BufferedWriter>(fd);
  }();
  return writer;
}

void SetExitHookForTesting(std::function<void(int)> hook) { ExitHook() = std::move(hook); }

namespace {

// How long the way out waits for the C streams to drain.
constexpr std::chrono::milliseconds kStreamFlushWait{100};

struct StreamFlush {
  syncx::Mutex mu;
  std::condition_variable cv;
  bool done GUARDED_BY(mu) = false;
};

void* FlushStreams(void* arg) {
  std::fflush(nullptr);
  auto* f = static_cast<StreamFlush*>(arg);
  syncx::MutexLock lock(f->mu);
  f->done = true;
  f->cv.notify_all();
  return nullptr;
}

// Whether a C stream holds output back. One whose lock another thread
// holds may be writing right now, so it counts as holding some.
bool Pending(FILE* f) {
  if (ftrylockfile(f) != 0) return true;
  bool pending = __fpending(f) > 0;
  funlockfile(f);
  return pending;
}

// Flushes the C streams on a thread of their own and waits a short while
// for it. Standard output is a pipe to a host that may be gone: once that
// pipe is full a flush blocks, as does any thread that writes to it while
// holding the stream's lock, and the process must end all the same.
void FlushStreamsBriefly() {
  // Mostly nothing is held back, and then no thread is started.
  if (!Pending(stdout) && !Pending(stderr)) return;
  // Never freed: the flushing thread may still hold it when the process ends.
  auto* f = new (std::nothrow) StreamFlush;
  if (f == nullptr) return;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, FlushStreams, f) != 0) return;
  pthread_detach(thread);
  syncx::UniqueLock lock(f->mu);
  f->cv.wait_for(lock, kStreamFlushWait, [f]() REQUIRES(f->mu) { return f->done; });
}

}  // namespace

namespace {

// Room for the plugin socket and the directory it is bound in, with some to
// spare.
constexpr int kMaxExitRemovals = 4;

struct ExitRemovals {
  syncx::Mutex mu;  // registrations only; the way out never takes it
  char paths[kMaxExitRemovals][PATH_MAX] GUARDED_BY(mu) = {};
  // Slots filled so far; a slot is written before the count covers it.
  std::atomic<int> count{0};
};

ExitRemovals& Removals() {
  // Never destroyed: the way out may run while static destructors would.
  static auto* removals = new ExitRemovals;
  return *removals;
}

// Only unlink and rmdir, which are safe on any thread at any time. It reads
// the slots without the lock, which the analysis cannot follow: the count,
// stored after its slots were written, says which are complete.
void RemoveExitPaths() NO_THREAD_SAFETY_ANALYSIS {
  ExitRemovals& r = Removals();
  for (int i = r.count.load(std::memory_order_acquire) - 1; i >= 0; --i) {
    const char* path = r.paths[i];
    if (::rmdir(path) != 0 && errno == ENOTDIR) ::unlink(path);
  }
}

}  // namespace

void RemoveOnExit(std::string_view path) {
  ExitRemovals& r = Removals();
  syncx::MutexLock lock(r.mu);
  int n = r.count.load(std::memory_order_relaxed);
  if (n == kMaxExitRemovals) multierr::Panic("more paths to remove at exit than there is room for");
  if (path.empty() || path.size() >= PATH_MAX || path.find('\0') != std::string_view::npos) {
    multierr::Panic("not a path to remove at exit: " + std::string(path));
  }
  path.copy(r.paths[n], path.size());
  r.paths[n][path.size()] = '\0';
  r.count.store(n + 1, std::memory_order_release);
}

void ExitProcess(int code) {
  // First, since flushing may wait on a host that no longer reads.
  RemoveExitPaths();
  CurrentSink().writer->Flush();
#ifdef VX_LEAK_CHECK
  // _Exit skips the leak check a sanitized build runs at exit; the process
  // ends here on every path, so the check runs here instead.
  __lsan_do_recoverable_leak_check();
#endif
  FlushStreamsBriefly();
  std::_Exit(code);
}

Event::Event(Level level, bool has_level)
    : level_(level),
      has_level_(has_level),
      enabled_(static_cast<int>(level) >= static_cast<int>(GlobalLevel()) && GlobalLevel() != Level::kDisabled &&
               level != Level::kDisabled),
      ends_process_(has_level && (level == Level::kFatal || level == Level::kPanic)) {}

Event::Event(Event&& other) noexcept
    : level_(other.level_),
      has_level_(other.has_level_),
      enabled_(other.enabled_),
      ends_process_(other.ends_process_),
      sent_(other.sent_),
      caller_(std::move(other.caller_)),
      fields_(std::move(other.fields_)) {
  other.sent_ = true;
}

Event::~Event() {
  if (!sent_ && ends_process_) Msg("");
}

Event& Event::Str(std::string_view name, std::string_view value) {
  if (enabled_) fields_.push_back({std::string(name), Field::Kind::kText, std::string(value)});
  return *this;
}

Event& Event::Int(std::string_view name, int64_t value) {
  if (enabled_) fields_.push_back({std::string(name), Field::Kind::kNumber, std::to_string(value)});
  return *this;
}

Event& Event::Uint(std::string_view name, uint64_t value) {
  if (enabled_) fields_.push_back({std::string(name), Field::Kind::kNumber, std::to_string(value)});
  return *this;
}

Event& Event::Float(std::string_view name, double value) {
  if (!enabled_) return *this;
  if (std::isnan(value) || std::isinf(value)) {
    fields_.push_back(
        {std::string(name), Field::Kind::kText, std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf")});
  } else {
    fields_.push_back({std::string(name), Field::Kind::kNumber, fmt::format("{}", value)});
  }
  return *this;
}

Event& Event::Bool(std::string_view name, bool value) {
  if (enabled_) fields_.push_back({std::string(name), Field::Kind::kJson, value ? "true" : "false"});
  return *this;
}

Event& Event::Err(const multierr::Error& error) {
  if (enabled_ && error) fields_.push_back({"error", Field::Kind::kText, error.Text()});
  return *this;
}

Event& Event::Json(std::string_view name, std::string json) {
  if (enabled_) fields_.push_back({std::string(name), Field::Kind::kJson, std::move(json)});
  return *this;
}

Event& Event::Caller(std::string_view path) {
  if (enabled_) caller_ = std::string(path);
  return *this;
}

void Event::Msg(std::string_view message) {
  if (sent_) return;
  sent_ = true;
  if (enabled_) {
    Sink sink = CurrentSink();
    sink.writer->Write(FormatConsoleLine(level_, has_level_, caller_, message, fields_, sink.profile));
  }
  if (ends_process_) EndProcess(level_ == Level::kFatal ? 1 : 2);
}

Event Trace() { return Event(Level::kTrace, true); }
Event Debug() { return Event(Level::kDebug, true); }
Event Info() { return Event(Level::kInfo, true); }
Event Warn() { return Event(Level::kWarn, true); }
Event Error() { return Event(Level::kError, true); }
Event Fatal() { return Event(Level::kFatal, true); }
Event Panic() { return Event(Level::kPanic, true); }
Event WithLevel(Level level) { return Event(level, level != Level::kNoLevel); }
Event Log() { return Event(Level::kNoLevel, false); }

void FuncDur(std::chrono::steady_clock::time_point start, std::string_view name) {
  auto now = std::chrono::steady_clock::now();
  int64_t ms = now > start ? std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count() : 0;
  Trace().Str("func", name).Int("took", ms).Msg("logger.FuncDur>");
}

}  // namespace logger
