#pragma once

#include <string>
#include <system_error>

namespace vesk::platform::os {

// The operating-system part of a message: "{strerror} (os error {errno})". It names no path;
// a message template that wants the path puts it there itself.
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

// The text of the calling thread's current errno.
std::string last_os_error_text();

// The calling thread's current errno as an error code, to be read right after the failing call.
std::error_code last_os_error();

}  // namespace vesk::platform::os
