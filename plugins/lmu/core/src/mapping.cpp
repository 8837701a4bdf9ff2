#include "lmu_plugin/mapping.hpp"

namespace lmu_plugin {

bool is_dedicated_server(std::string_view executable_path) {
  return executable_path.find("Dedicated.exe") != std::string_view::npos;
}

std::string plugin_mapping_name(gamelink::lmu::Buffer buffer, bool dedicated_server, std::uint32_t process_id,
                                bool map_globally) {
  auto name = gamelink::lmu::mapping_name(buffer);
  if (!dedicated_server) {
    return name;
  }
  name += std::to_string(process_id);
  return map_globally ? "Global\\" + name : name;
}

std::string global_mapping_security(std::string_view creator_sid) {
  // Protected DACL: full access for SYSTEM, administrators and the creator, read for everyone.
  return "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + std::string(creator_sid) + ")(A;;GR;;;WD)";
}

}  // namespace lmu_plugin
