#include "runtime/storage/remote/client_error.h"

namespace vesk::runtime::storage::remote {
namespace {

struct Render {
  std::string operator()(const ClientError::NotFound&) const { return "object not found"; }
  std::string operator()(const ClientError::PreconditionFailed&) const {
    return "precondition failed";
  }
  std::string operator()(const ClientError::Failed& e) const { return e.message; }
};

}  // namespace

std::string ClientError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::runtime::storage::remote
