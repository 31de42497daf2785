/*
 * Turns the text of a resource file into VeskKind values. parse_kinds pulls documents from a
 * stream and hands them to parse_document, which finds the variant by its tag, has read_kind fill
 * envelope and spec, and then checks version, name and spec. Reader errors become KindError::Yaml
 * when they leave the yaml layer, while the later checks build a KindError directly. The position
 * of a kind in kind_texts ties together the tag list, the switch in read_kind and the order of the
 * variant, so these three have to change together.
 */
#include "runtime/kind/parse_kinds.h"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/yaml/parser.h"
#include "runtime/kind/api_version.h"

namespace vesk::runtime::kind {
namespace {

namespace yaml = platform::yaml;

KindError yaml_error(const yaml::Error& error) {
  // The error is flattened to its text here, so a caller can show it but no longer tell the yaml
  // error variants apart.
  return KindError{KindError::Yaml{error.to_string()}};
}

KindError invalid(std::string_view kind, std::string message) {
  return KindError{KindError::InvalidSpec{std::string(kind), std::move(message)}};
}

// A name may become a file name, a lock key or part of a SQL literal, so path separators, parent
// references and quoting characters are refused; everything else (".", blanks, '"', non-ASCII
// letters) is allowed.
bool has_refused_characters(std::string_view name) {
  // Two adjacent dots are refused wherever they stand: "a.b" passes, "a..b" does not.
  return name.find_first_of("/\\'`") != std::string_view::npos ||
         name.find("..") != std::string_view::npos;
}

// The envelope is the same for all kinds; only the spec type and its reader vary. The entries bind
// to fields of the local `resource`, so a failed read drops the half-filled value and returns the
// error alone.
template <class Spec, class Reader>
yaml::Read<Resource<Spec>> read_resource(const yaml::Value& body, Reader read_spec) {
  Resource<Spec> resource;
  auto status =
      yaml::read_record(body, "struct VeskKind",
                        {
                            yaml::required("apiVersion", resource.api_version, yaml::read_string),
                            yaml::required("metadata", resource.metadata, read_metadata),
                            yaml::required("spec", resource.spec, read_spec),
                        });
  if (!status) return std::unexpected(std::move(status.error()));
  return resource;
}

// Checks the stages in the order pre, run, post and stops at the first failure. The label becomes
// the prefix of the message, so an empty `args` in the last stage reads "post.args must not be
// empty".
std::expected<void, KindError> validate_sync(const SyncSpec& spec) {
  if (spec.pre) {
    auto checked = spec.pre->validate("pre");
    if (!checked) return checked;
  }
  auto checked = spec.run.validate("run");
  if (!checked) return checked;
  if (spec.post) return spec.post->validate("post");
  return {};
}

std::expected<void, KindError> validate_spec(const VeskKind& kind) {
  return std::visit(
      [](const auto& resource) -> std::expected<void, KindError> {
        using Spec = std::decay_t<decltype(resource.spec)>;
        // SyncSpec has no validate() of its own, as its rules sit on the steps. The test must be
        // `if constexpr`: with a plain `if` the other branch would be compiled for SyncSpec too
        // and fail.
        if constexpr (std::is_same_v<Spec, SyncSpec>) {
          return validate_sync(resource.spec);
        } else {
          return resource.spec.validate();
        }
      },
      kind.variant);
}

// Reads the envelope and the spec of the variant at `index`.
yaml::Read<VeskKind> read_kind(std::size_t index, const yaml::Value& body) {
  // Each case yields a differently typed Read<Resource<...>>; this generic lambda brings them all
  // to Read<VeskKind>, passing an error through unchanged.
  auto wrap = [](auto resource) -> yaml::Read<VeskKind> {
    if (!resource) return std::unexpected(std::move(resource.error()));
    return VeskKind{std::move(*resource)};
  };
  // `index` is the position of the kind text in kind_texts. For example "Sync" stands at position
  // 3, so case 3 reads a SyncSpec, and the resulting variant also has index 3, which
  // VeskKind::kind() uses to get "Sync" back.
  switch (index) {
    case 0:
      return wrap(
          read_resource<connection::ConnectionSpec>(body, connection::read_connection_spec));
    case 1:
      return wrap(read_resource<AssetSpec>(body, read_asset_spec));
    case 2:
      return wrap(read_resource<ConditionsSpec>(body, read_conditions_spec));
    case 3:
      return wrap(read_resource<SyncSpec>(body, read_sync_spec));
    case 4:
      return wrap(read_resource<origin::OriginSpec>(body, origin::read_origin_spec));
    // Stands for index 5, "Identity", and gives the function a return on every path. A kind added
    // to kind_texts needs its own case, or its documents would be read as Identity.
    default:
      return wrap(read_resource<IdentitySpec>(body, read_identity_spec));
  }
}

std::expected<VeskKind, KindError> parse_document(const yaml::Document& document) {
  const yaml::Value root = yaml::Value::root(document, yaml::Mode::strict);
  auto tagged = yaml::read_tagged(root, yaml::TaggedEnum{
                                            .expected = "internally tagged enum VeskKind",
                                            .tag = "kind",
                                            .variants = kind_texts,
                                            .form = yaml::TagForm::any_scalar,
                                        });
  // The tag has to be settled first, because it decides which spec type the body is read into.
  if (!tagged) return std::unexpected(yaml_error(tagged.error()));
  auto kind = read_kind(tagged->variant, tagged->body);
  if (!kind) return std::unexpected(yaml_error(kind.error()));

  // Compared only after the whole body was read, so a document with both a malformed spec and a
  // foreign version reports the yaml error.
  if (kind->api_version() != resource_api_version) {
    return std::unexpected(KindError{
        KindError::UnsupportedApiVersion{kind->api_version(), std::string(resource_api_version)}});
  }
  // A reference into `kind`, usable only until the value is moved out at the end.
  const std::string& name = kind->name();
  // Needs its own test: an empty name contains none of the refused characters and would pass the
  // next check.
  if (name.empty())
    return std::unexpected(invalid(kind->kind(), "metadata.name must not be empty"));
  if (has_refused_characters(name)) {
    return std::unexpected(invalid(
        kind->kind(),
        "metadata.name must not contain path separators, '..', or SQL metacharacters ('`)"));
  }
  auto checked = validate_spec(*kind);
  if (!checked) return std::unexpected(std::move(checked.error()));
  // The value is taken out of `kind` because yaml::Read carries a yaml error, not the KindError
  // this function returns.
  return std::move(*kind);
}

}  // namespace

std::expected<std::vector<VeskKind>, KindError> parse_kinds(std::string_view text) {
  yaml::DocumentStream stream(text);
  std::vector<VeskKind> kinds;
  bool any_document = false;
  for (;;) {
    auto next = stream.next();
    if (!next) return std::unexpected(yaml_error(next.error()));
    // Two levels are told apart: a failed `next` is a reading error, while a successful but empty
    // one marks the end of the stream.
    if (!*next) break;
    any_document = true;
    auto kind = parse_document(**next);
    if (!kind) return std::unexpected(std::move(kind.error()));
    kinds.push_back(std::move(*kind));
  }
  // A stream without documents reads as one empty document, which is no resource.
  if (!any_document) {
    auto kind = parse_document(yaml::Document{});
    if (!kind) return std::unexpected(std::move(kind.error()));
    kinds.push_back(std::move(*kind));
  }
  return kinds;
}

}  // namespace vesk::runtime::kind
