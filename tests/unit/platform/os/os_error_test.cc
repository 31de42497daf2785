/*
 * Checks that os_error_text gives the same form for a plain errno number and for a
 * std::error_code.
 */
#include "platform/os/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vesk::platform::os {
namespace {

TEST(OsError, NamesDescriptionAndNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)),
            "Permission denied (os error 13)");
}

}  // namespace
}  // namespace vesk::platform::os
