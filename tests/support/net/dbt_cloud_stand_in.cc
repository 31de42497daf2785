#include "support/net/dbt_cloud_stand_in.h"

#include <fstream>

namespace vesk::test_support::net {

std::filesystem::path DbtCloudStandIn::credentials(const std::string& yaml,
                                                   const std::string& name) const {
  const std::filesystem::path path = dir().path() / name;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << yaml;
  return path;
}

}  // namespace vesk::test_support::net
