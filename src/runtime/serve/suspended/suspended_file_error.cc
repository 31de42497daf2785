/*
 * Converts storage errors into suspension-file errors and renders those as text. Both directions
 * visit a variant, with one overload chosen per alternative.
 */
#include "runtime/serve/suspended/suspended_file_error.h"

#include <fmt/format.h>

namespace vesk::runtime::serve::suspended {
namespace {

struct Render {
  std::string operator()(const SuspendedFileError::Io& e) const { return e.message; }
  std::string operator()(const SuspendedFileError::InvalidFilename& e) const {
    return fmt::format("invalid filename: {}", e.name);
  }
};

struct FromStorage {
  // Borrowed for the length of the visit: the catch-all overload sees only one alternative, but
  // needs the whole error for its text.
  const storage::StorageError& error;

  SuspendedFileError operator()(const storage::StorageError::Io& e) const {
    return SuspendedFileError{SuspendedFileError::Io{e.message}};
  }
  SuspendedFileError operator()(const storage::StorageError::InvalidFilename& e) const {
    return SuspendedFileError{SuspendedFileError::InvalidFilename{e.name}};
  }
  // Any other failure (a record that does not read) reaches the reader as I/O, in its own words.
  template <typename Other>
  SuspendedFileError operator()(const Other& /*e*/) const {
    // The exact overloads above win for Io and InvalidFilename, so only the remaining alternatives
    // arrive here. A new storage alternative would also land here without a compile error.
    return SuspendedFileError{SuspendedFileError::Io{error.to_string()}};
  }
};

}  // namespace

SuspendedFileError SuspendedFileError::from_storage(const storage::StorageError& error) {
  return std::visit(FromStorage{error}, error.variant);
}

std::string SuspendedFileError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::runtime::serve::suspended
