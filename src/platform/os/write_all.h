#pragma once

#include <expected>
#include <string_view>
#include <system_error>

namespace vesk::platform::os {

// Writes all of `bytes` to the open descriptor `fd`, in as many write(2) calls as the kernel
// takes (one in practice for a file, more for a pipe or a terminal); an interrupted write is
// retried. Fails with the OS error of the first write that fails, the bytes before it written.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

}  // namespace vesk::platform::os
