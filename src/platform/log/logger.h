#pragma once

// The structured logger that every part of the system writes through.
//
//   namespace log = vesk::platform::log;
//   constexpr std::string_view log_target = "vesk_core::runtime::export";
//   log::warn(log_target, "failed to remove temporary JSONL file", {{"path", path}, {"error",
//   error}});
//
// An event has a level, a target (the module path of the code that emits it, starting with
// "vesk_core"), a message and named fields in the order written. Nothing is written until an
// output is installed (`install`, done once per process by the host's first set_log_level or
// init_log); events before that are dropped. The filter is checked before anything is formatted,
// so a filtered-out event costs one atomic load and a few comparisons; field values are formatted
// only when the event is written.

#include <fmt/format.h>

#include <concepts>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "platform/log/filter.h"
#include "platform/log/level.h"
#include "platform/log/line.h"

namespace vesk::platform::log {

// A named value of an event. It refers to the value, so it lives only as long as the call that
// it is written in. Values are written in their display form: text as it is, numbers and bools
// by fmt, paths as their text, error codes as "{description} (os error {n})", and any type with a
// `to_string()` (the system's error types) through it.
class Field {
 public:
  template <typename T>
  Field(std::string_view name, const T& value) noexcept
      : name_(name), value_(&value), append_(&append_value<T>) {}

  std::string_view name() const { return name_; }
  void append_to(std::string& out) const { append_(value_, out); }

 private:
  template <typename T>
  static void append_value(const void* erased, std::string& out) {
    const T& value = *static_cast<const T*>(erased);
    if constexpr (std::is_same_v<T, std::filesystem::path>) {
      out += value.string();
    } else if constexpr (std::is_same_v<T, std::error_code>) {
      append_error_code(value, out);
    } else if constexpr (requires {
                           { value.to_string() } -> std::convertible_to<std::string>;
                         }) {
      out += value.to_string();
    } else {
      fmt::format_to(std::back_inserter(out), "{}", value);
    }
  }
  static void append_error_code(const std::error_code& error, std::string& out);

  std::string_view name_;
  const void* value_;
  void (*append_)(const void*, std::string&);
};

// An installed output: a filter, a line format and a file descriptor. Writing is thread-safe;
// each line goes out in one write(2) under a lock, so lines of different threads never mix.
class Output {
 public:
  Output(Filter filter, bool colour, int fd);

  bool enabled(Level level, std::string_view target) const {
    return filter_.enabled(level, target);
  }
  // Formats and writes the event if the filter lets it through.
  void write(Level level, std::string_view target, std::string_view message,
             std::span<const Field> fields) const;

 private:
  Filter filter_;
  bool colour_;
  int fd_;  // not owned
  mutable std::mutex write_mu_;
};

// Makes an output with `filter` on standard error the process's log output. Returns false and
// changes nothing when an output is already installed. There is no way to uninstall it: events
// may come from any thread until the process ends, so the output is never destroyed.
bool install(Filter filter, bool colour);

// Whether an event of this level and target would be written now.
bool enabled(Level level, std::string_view target);

// Writes one event through the installed output; does nothing when none is installed or the
// filter refuses the event.
void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void trace(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  event(Level::trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  event(Level::debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  event(Level::info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  event(Level::warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  event(Level::error, target, message, fields);
}

// Writes `text` and a line break to standard error in one write, outside any filter: for the
// notices of the log set-up itself.
void write_stderr_line(std::string_view text);

}  // namespace vesk::platform::log
