// A portal command as a check-in or poll delivers it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kovo::portal {

struct Command {
  std::int64_t ID = 0;
  std::string Type;
  std::string Payload;  // a JSON document carried as text; the handler decodes it
  std::string Sig;      // 64 lowercase hex digits of HMAC-SHA-256

  bool operator==(const Command&) const = default;
};

// The "commands" member of a response's data. Read leniently, as the portal
// is outside our control: a member of the wrong type reads as its zero
// value, and a list that is not a list reads as empty.
std::vector<Command> commandsFromJson(const nlohmann::json& data);

}  // namespace kovo::portal
