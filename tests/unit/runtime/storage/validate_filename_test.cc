/*
 * Checks which asset names validate_filename lets through as a single path component, which it
 * refuses, and how StorageError words its variants.
 */
#include "runtime/storage/validate_filename.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace vesk::runtime::storage {
namespace {

TEST(ValidateFilename, AcceptsNamesThatStayOnePathComponent) {
  // Dots are a problem just when they form the whole name: "." and ".." are refused below, yet
  // "..." and "..x" pass. The 300-character entry shows that length is not checked here.
  const std::string names[] = {"orders", ".hidden",  "a..b",    "..x", "x..",
                               "...",    "my asset", "données", "a:b", std::string(300, 'n')};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto checked = validate_filename(name);
    EXPECT_TRUE(checked) << checked.error().to_string();
  }
}

TEST(ValidateFilename, RefusesNamesThatLeaveTheirDirectoryOrGetCutShort) {
  struct Row {
    const char* name;
    std::string filename;
  };
  const Row rows[] = {
      {"empty", ""},
      {"dot", "."},
      {"dot_dot", ".."},
      {"slash", "a/b"},
      {"leading_slash", "/etc"},
      {"parent_path", "../x"},
      {"backslash", "a\\b"},
      {"nul", std::string("a\0b", 3)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto checked = validate_filename(row.filename);
    // Must stop the test on success, because reading error() from an expected that holds a value
    // is undefined.
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().to_string(), "invalid filename: " + row.filename);
    ASSERT_TRUE(std::holds_alternative<StorageError::InvalidFilename>(checked.error().variant));
  }
}

TEST(StorageError, RendersEachVariant) {
  // The os form adds the numeric code after the system message, while a plain Io text is printed
  // with just the prefix.
  EXPECT_EQ(StorageError::os(std::error_code(ENOENT, std::generic_category())).to_string(),
            "I/O error: No such file or directory (os error 2)");
  EXPECT_EQ(StorageError{StorageError::Io{"bucket unreachable"}}.to_string(),
            "I/O error: bucket unreachable");
  EXPECT_EQ(
      StorageError{StorageError::Json{"missing field `reason` at line 1 column 2"}}.to_string(),
      "failed to serialize/deserialize: missing field `reason` at line 1 column 2");
}

}  // namespace
}  // namespace vesk::runtime::storage
