// The process-wide structured, levelled logger.
//
// Example:
//
//   void VaultNotOpened(std::string_view name, const multierr::Error& err) {
//     logger::Warn().Str("vault-name", name).Err(err).Msg("could not open vault");
//   }
//
// An event below the global level costs nothing but the level check: its
// fields are not formatted and nothing is written. A fatal event ends the
// process with exit code 1 (a panic event with 2) after its line is written,
// also when the level filters the line out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cli/theme/colors/colors.h"
#include "utils/multierr/error.h"

namespace logger {

enum class Level : int8_t {
  kTrace = -1,
  kDebug = 0,
  kInfo = 1,
  kWarn = 2,
  kError = 3,
  kFatal = 4,
  kPanic = 5,
  kNoLevel = 6,
  kDisabled = 7,
};

// "trace" ... "panic", "" for no level, "disabled"; other numbers give their
// decimal text.
std::string LevelName(Level level);

// A level name (any case) or an integer from -128 to 127.
std::optional<Level> ParseLevel(std::string_view text);

void SetGlobalLevel(Level level);
Level GlobalLevel();

// One field of an event.
struct Field {
  enum class Kind { kText, kNumber, kJson };
  std::string name;
  Kind kind;
  std::string value;  // the text, the number as written, or JSON
};

// Where formatted lines go. Each call receives one whole line.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view line) = 0;
  // Hands on whatever is held back; called before the process ends.
  virtual void Flush() {}
};

// Holds writes back while paused and hands them on in one write on Resume.
// Writes that fail are not retried and not reported.
class BufferedWriter final : public Writer {
 public:
  explicit BufferedWriter(int fd);
  ~BufferedWriter() override;
  void Write(std::string_view bytes) override;
  void Pause();
  void Resume();
  // Writes what is held back without ending the pause.
  void Flush() override;
  int fd() const { return fd_; }

 private:
  static void WriteAll(int fd, std::string_view bytes);
  int fd_;
  struct State;
  std::unique_ptr<State> state_;
};

// The process-wide buffered writer over a copy of the standard error as it
// was when this was first called (the plugin start-up calls it before it
// points file descriptor 2 elsewhere). Panics write to the same copy.
std::shared_ptr<BufferedWriter> StdErr();

// The console format of one event: level glyph, caller, message, then the
// field "error" and the other fields in name order.
std::string FormatConsoleLine(Level level, bool has_level, std::string_view caller, std::string_view message,
                              const std::vector<Field>& fields, colors::Profile profile);

// Installs the console format on `writer` (glyphs on). Until this is called,
// lines go to file descriptor 2 in the same format without colour.
void InstallConsole(std::shared_ptr<Writer> writer, colors::Profile profile);
// The same in the colours of this process's terminal (colors::ProcessProfile).
void InstallConsole(std::shared_ptr<Writer> writer);

// For tests: what a fatal or panic event calls before it ends the process.
void SetExitHookForTesting(std::function<void(int)> hook);

// Removes the paths given to RemoveOnExit, flushes the log and the C
// standard streams, then ends the process with `code` without running
// static destructors (gRPC threads may still be live). The C streams get a
// short while only (a stream whose pipe is full would block forever); what
// has not drained by then is dropped.
[[noreturn]] void ExitProcess(int code);

// A file or an empty directory that ExitProcess removes on its way out,
// whichever thread takes it (a missed heartbeat, a fatal event): the plugin
// socket and the directory it is bound in. Paths go in the reverse order of their
// registration, so a directory registered before what it holds goes after
// it; one that is already gone is skipped. The paths are kept in fixed
// storage, so the way out neither allocates nor waits for a lock.
void RemoveOnExit(std::string_view path);

class Event {
 public:
  Event(Level level, bool has_level);
  Event(Event&& other) noexcept;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event();

  bool Enabled() const { return enabled_; }

  Event& Str(std::string_view name, std::string_view value);
  Event& Int(std::string_view name, int64_t value);
  Event& Uint(std::string_view name, uint64_t value);
  Event& Float(std::string_view name, double value);
  Event& Bool(std::string_view name, bool value);
  // The field "error" with the error's text; nothing when there is no error.
  Event& Err(const multierr::Error& error);
  // A value in its JSON form.
  Event& Json(std::string_view name, std::string json);
  Event& Caller(std::string_view path);

  void Msg(std::string_view message);
  template <class... Args>
  void Msgf(fmt::format_string<Args...> format, Args&&... args) {
    if (!enabled_ && !ends_process_) {
      sent_ = true;
      return;
    }
    Msg(fmt::format(format, std::forward<Args>(args)...));
  }
  void Send() { Msg(""); }

 private:
  Level level_;
  bool has_level_;
  bool enabled_;
  bool ends_process_;
  bool sent_ = false;
  std::string caller_;
  std::vector<Field> fields_;
};

Event Trace();
Event Debug();
Event Info();
Event Warn();
Event Error();
Event Fatal();
Event Panic();
Event WithLevel(Level level);
// An event without a level (shown as "???").
Event Log();

// Logs at trace level how long the function `name` has run since `start`.
void FuncDur(std::chrono::steady_clock::time_point start, std::string_view name);

}  // namespace logger
