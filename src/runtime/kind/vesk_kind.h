#pragma once

#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/kind/asset_spec.h"
#include "runtime/kind/conditions_spec.h"
#include "runtime/kind/connection/connection_spec.h"
#include "runtime/kind/identity_spec.h"
#include "runtime/kind/metadata.h"
#include "runtime/kind/origin/origin_spec.h"
#include "runtime/kind/sync_spec.h"

namespace vesk::runtime::kind {

// One resource document of a given spec type.
template <class Spec>
struct Resource {
  std::string api_version;
  Metadata metadata;
  Spec spec;

  friend bool operator==(const Resource&, const Resource&) = default;
};

// One resource: a document read by `parse_kinds`, or one built directly (the resources generated
// from dbt manifests and for the export), which skips the document checks. The variants stand in
// the order of the kind texts "Connection", "Asset", "Conditions", "Sync", "Origin", "Identity".
struct VeskKind {
  using Connection = Resource<connection::ConnectionSpec>;
  using Asset = Resource<AssetSpec>;
  using Conditions = Resource<ConditionsSpec>;
  using Sync = Resource<SyncSpec>;
  using Origin = Resource<origin::OriginSpec>;
  using Identity = Resource<IdentitySpec>;

  std::variant<Connection, Asset, Conditions, Sync, Origin, Identity> variant;

  // The kind text of the variant, which is also its kind word in messages: "Asset" and so on.
  std::string_view kind() const;
  const std::string& api_version() const;
  const Metadata& metadata() const;
  const std::string& name() const { return metadata().name; }

  friend bool operator==(const VeskKind&, const VeskKind&) = default;
};

// The kind texts in variant order.
inline constexpr std::array<std::string_view, 6> kind_texts = {"Connection", "Asset",  "Conditions",
                                                               "Sync",       "Origin", "Identity"};

}  // namespace vesk::runtime::kind
