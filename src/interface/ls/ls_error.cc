/*
 * Turns a listing error into its text by visiting the variant with one overload per alternative;
 * an alternative added without a matching overload does not compile, so none can be left without a
 * text.
 */
#include "interface/ls/ls_error.h"

#include <fmt/format.h>

namespace vesk::interface::ls {
namespace {

struct Render {
  std::string operator()(const LsError::Compile& e) const { return e.error.to_string(); }
  std::string operator()(const LsError::InvalidKindFilter& e) const {
    return fmt::format(
        "invalid kind filter: '{}'. Valid values: Asset, Connection, Conditions, Sync", e.filter);
  }
  std::string operator()(const LsError::Parse& e) const {
    return fmt::format("failed to parse compiled asset: {}", e.message);
  }
};

}  // namespace

std::string LsError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::interface::ls
