#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vesk::runtime::storage::remote {

// The failure of one object-store client call, or of what a call needs first (its endpoint, its
// credentials, the reading of an answer). The store branches on the first two; every other
// failure carries a message that names the request and the store's own answer, never a
// credential.
struct ClientError {
  // No object at the path (the bucket exists).
  struct NotFound {};
  // A condition of the request did not hold: a create-only put found an object at the path, or a
  // conditional delete found another version there.
  struct PreconditionFailed {};
  // Anything else: transport, refused credentials, a missing bucket, an unreadable answer.
  struct Failed {
    std::string message;
  };
  std::variant<NotFound, PreconditionFailed, Failed> variant;

  // A Failed error with `message`.
  static ClientError failed(std::string message) { return ClientError{Failed{std::move(message)}}; }

  bool not_found() const { return std::holds_alternative<NotFound>(variant); }
  bool precondition_failed() const { return std::holds_alternative<PreconditionFailed>(variant); }

  // "object not found", "precondition failed", or the message.
  std::string to_string() const;
};

}  // namespace vesk::runtime::storage::remote
