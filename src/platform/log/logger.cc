#include "platform/log/logger.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "platform/os/os_error.h"
#include "platform/os/write_all.h"

namespace vesk::platform::log {
namespace {

// The process's log output: null until the first successful `install`, then fixed for the life of
// the process (never freed, since any thread may be writing through it at exit).
std::atomic<const Output*> installed_output{nullptr};

}  // namespace

void Field::append_error_code(const std::error_code& error, std::string& out) {
  out += os::os_error_text(error);
}

Output::Output(Filter filter, bool colour, int fd)
    : filter_(std::move(filter)), colour_(colour), fd_(fd) {}

void Output::write(Level level, std::string_view target, std::string_view message,
                   std::span<const Field> fields) const {
  if (!enabled(level, target)) return;
  std::vector<FieldText> texts;
  texts.reserve(fields.size());
  for (const Field& field : fields) {
    FieldText text{field.name(), {}};
    field.append_to(text.value);
    texts.push_back(std::move(text));
  }
  const std::string line =
      format_line(std::chrono::system_clock::now(), level, message, texts, colour_);
  std::lock_guard lock(write_mu_);
  // A failure leaves nothing sensible to report to: the output is standard error, gone.
  (void)os::write_all(fd_, line);
}

bool install(Filter filter, bool colour) {
  auto output = std::make_unique<Output>(std::move(filter), colour, STDERR_FILENO);
  const Output* expected = nullptr;
  if (!installed_output.compare_exchange_strong(expected, output.get(),
                                                std::memory_order_acq_rel)) {
    return false;
  }
  output.release();  // owned by installed_output from here on, for the life of the process
  return true;
}

bool enabled(Level level, std::string_view target) {
  const Output* output = installed_output.load(std::memory_order_acquire);
  return output != nullptr && output->enabled(level, target);
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  const Output* output = installed_output.load(std::memory_order_acquire);
  if (output == nullptr) return;
  output->write(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
}

void write_stderr_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  (void)os::write_all(STDERR_FILENO, line);
}

}  // namespace vesk::platform::log
