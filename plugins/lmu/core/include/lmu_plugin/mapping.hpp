#pragma once
// How the plug-in names and protects its mappings.
//
// A game client uses the contract's plain names ("$LMU_tarvik_Telemetry$") in the session namespace.
// A dedicated server (its executable path contains "Dedicated.exe", compared with case) appends its
// process id so that several servers on one machine keep apart; with `DedicatedServerMapGlobally` the
// name goes into the global namespace. Global mappings get a security descriptor that lets everyone
// read and only SYSTEM, administrators and the creating user write (the input buffers carry requests
// that change what the game does).
#include <cstdint>
#include <string>
#include <string_view>

#include "gamelink/lmu_contract.hpp"

namespace lmu_plugin {

[[nodiscard]] bool is_dedicated_server(std::string_view executable_path);

[[nodiscard]] std::string plugin_mapping_name(gamelink::lmu::Buffer buffer, bool dedicated_server,
                                              std::uint32_t process_id, bool map_globally);

// The SDDL text of a global mapping's security descriptor; `creator_sid` is the creating user's SID
// as text ("S-1-5-21-...").
[[nodiscard]] std::string global_mapping_security(std::string_view creator_sid);

}  // namespace lmu_plugin
