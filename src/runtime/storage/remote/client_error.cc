/*
 * Sorts failed object-store requests by whether the store may have acted on them, since a write
 * that may have happened needs other handling than one that did not. Requests without a response
 * are judged by their transport error, the others by their HTTP status.
 */
#include "runtime/storage/remote/client_error.h"

namespace vesk::runtime::storage::remote {
namespace {

// std::visit needs an overload for each alternative, so a new one added to the variant does not
// compile until it has a text here.
struct Render {
  std::string operator()(const ClientError::NotFound&) const { return "object not found"; }
  std::string operator()(const ClientError::PreconditionFailed&) const {
    return "precondition failed";
  }
  std::string operator()(const ClientError::Unanswered& e) const { return e.message; }
  std::string operator()(const ClientError::TryLater& e) const { return e.message; }
  std::string operator()(const ClientError::Failed& e) const { return e.message; }
};

}  // namespace

ClientError ClientError::without_response(const platform::http::HttpError& error,
                                          std::string message) {
  // A request stopped under way may have reached the store as surely as one cut off by the
  // transport.
  if (std::holds_alternative<platform::http::HttpError::Transport>(error.variant) ||
      std::holds_alternative<platform::http::HttpError::Stopped>(error.variant)) {
    return unanswered(std::move(message));
  }
  return failed(std::move(message));
}

ClientError ClientError::of_status(long status, std::string message) {
  if (status >= 500 && status <= 599) {
    // A 503 therefore satisfies unanswered() and transient() but not without_answer(), because an
    // answer did arrive.
    return ClientError{Unanswered{.message = std::move(message), .answered = true}};
  }
  if (status == 408 || status == 429) return ClientError{TryLater{std::move(message)}};
  return failed(std::move(message));
}

std::string ClientError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::runtime::storage::remote
