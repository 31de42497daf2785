/*
 * Turns the reason a timestamp was refused into a fixed message by visiting the variant.
 */
#include "platform/time/time_error.h"

namespace vesk::platform::time {
namespace {

// There is no catch-all overload, so an alternative added to the variant without a message here
// fails to compile.
struct Render {
  std::string operator()(const TimeError::TooShort&) const { return "premature end of input"; }
  std::string operator()(const TimeError::Invalid&) const {
    return "input contains invalid characters";
  }
  std::string operator()(const TimeError::TooLong&) const { return "trailing input"; }
  std::string operator()(const TimeError::OutOfRange&) const { return "input is out of range"; }
};

}  // namespace

std::string TimeError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::platform::time
