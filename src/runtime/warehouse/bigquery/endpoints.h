#pragma once

#include <string_view>

namespace vesk::runtime::warehouse::bigquery {

// Google's public endpoints. Tests reach stand-ins for them through a proxy ("https_proxy") and a
// certificate of their own ("SSL_CERT_FILE"), so the addresses are fixed here.

// The root of the BigQuery REST interface, without a final '/'.
inline constexpr std::string_view bigquery_api_root = "https://bigquery.googleapis.com";
// The OAuth scope that BigQuery requests need.
inline constexpr std::string_view bigquery_scope = "https://www.googleapis.com/auth/bigquery";

}  // namespace vesk::runtime::warehouse::bigquery
