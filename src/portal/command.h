// A portal command as a check-in or poll delivers it.
#pragma once

#include <cstddef>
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

// The most entries of one answer's command list that are read; the rest
// are ignored (the portal offers what it still holds again). It bounds the
// decoded list, and is far above what the dispatcher takes from one batch,
// so commands already taken at the head of a list hide no new ones.
inline constexpr std::size_t kMaxCommandsPerAnswer = 100'000;

// The "commands" member of a response's data. Read leniently, as the portal
// is outside our control: a member of the wrong type reads as its zero
// value (an id that is no 64-bit integer, 1e30 or 2^63, reads as 0), and a
// list that is not a list reads as empty.
std::vector<Command> commandsFromJson(const nlohmann::json& data);

}  // namespace kovo::portal
