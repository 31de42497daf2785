#pragma once

#include <string>
#include <utility>
#include <variant>

#include "platform/http/http_error.h"

namespace vesk::runtime::storage::remote {

// The failure of one object-store client call, or of what a call needs first (its endpoint, its
// credentials, the reading of an answer). The store branches on the first four; every other
// failure carries a message that names the request and the store's own answer, never a
// credential.
struct ClientError {
  // No object at the path (the bucket exists).
  struct NotFound {};
  // A condition of the request did not hold: a create-only put found an object at the path, or a
  // conditional delete found another version there.
  struct PreconditionFailed {};
  // The request may have reached the store, but no answer says what became of it: the transport
  // failed once the request was under way (a stall, a reset connection; the client cannot tell
  // these from a request that never left), the store answered with a server error (5xx), or its
  // answer does not show the request carried out (a success status without the proof that the
  // store documents for it: a write's, or what a read must carry, such as an object's version).
  // A write may have been carried out or not; a read says nothing of what stands.
  struct Unanswered {
    std::string message;
    // An answer came (a server error, or one without its proof), rather than none at all.
    bool answered = false;
  };
  // The store turned the request away for now and asks for it to be sent again later: 429 Too
  // Many Requests, 408 Request Timeout. Nothing was carried out.
  struct TryLater {
    std::string message;
  };
  // Anything else: refused credentials, a missing bucket, an unreadable answer, a request that
  // was never sent.
  struct Failed {
    std::string message;
  };
  std::variant<NotFound, PreconditionFailed, Unanswered, TryLater, Failed> variant;

  // A Failed error with `message`.
  static ClientError failed(std::string message) { return ClientError{Failed{std::move(message)}}; }
  // An Unanswered error with `message`.
  static ClientError unanswered(std::string message) {
    return ClientError{Unanswered{std::move(message)}};
  }
  // The failure of a request answered with a success status but without what the store
  // documents as its proof (a write's proof, or what a read must carry), with `message`:
  // Unanswered by an answer, since a write so answered may or may not have been carried out and
  // a read so answered shows nothing of the object.
  static ClientError unproven(std::string message) {
    return ClientError{Unanswered{.message = std::move(message), .answered = true}};
  }

  // The failure of a request that got no response (`error`), with `message`: Unanswered when the
  // transport failed or the caller stopped the request, Failed when the request was never sent
  // (it could not be made, or the certificate file could not be read).
  static ClientError without_response(const platform::http::HttpError& error, std::string message);
  // The failure of a request answered with an error `status`, with `message`: Unanswered for a
  // server error (500 to 599), TryLater for 408 and 429, Failed for any other status.
  static ClientError of_status(long status, std::string message);

  bool not_found() const { return std::holds_alternative<NotFound>(variant); }
  bool precondition_failed() const { return std::holds_alternative<PreconditionFailed>(variant); }
  bool unanswered() const { return std::holds_alternative<Unanswered>(variant); }
  // Whether no answer came back at all (a stall, a reset connection, a stop): Unanswered, but not
  // by a server error or an answer without its proof.
  bool without_answer() const {
    const auto* unanswered = std::get_if<Unanswered>(&variant);
    return unanswered != nullptr && !unanswered->answered;
  }
  // Whether the same request may well succeed if sent again a little later: Unanswered (a
  // stall, a dropped connection, a 5xx, a success without its proof) or TryLater.
  bool transient() const { return unanswered() || std::holds_alternative<TryLater>(variant); }

  // "object not found", "precondition failed", or the message.
  std::string to_string() const;
};

}  // namespace vesk::runtime::storage::remote
