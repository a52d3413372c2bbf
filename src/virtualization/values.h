// Reading loosely typed members of hypervisor API answers: numbers that may
// come as integers, floats or text, and values shown as text.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kovo::virtualization {

// The member, or nullptr when v is no object or lacks it.
const nlohmann::json* memberOf(const nlohmann::json& v, std::string_view key);

// Absent or null: 0. An integer: itself (unsigned ones past the 64-bit
// range: the largest 64-bit integer). A float: truncated toward zero and
// held inside the 64-bit range. A text: the integer at its start after
// blanks, with an optional sign and a 0x, 0o, 0b or bare 0 base prefix;
// 0 when none reads or it overflows. Anything else: 0.
std::int64_t vmToInt64(const nlohmann::json* v);
// The machine integer: 64 bits on every target the agent is built for.
std::int64_t vmToInt(const nlohmann::json* v);

// A text as it is; absent or null "<nil>"; numbers and booleans in their
// usual form (100, 1.5, true); lists and objects as compact JSON.
std::string renderText(const nlohmann::json* v);

// As renderText, but absent or null is the empty text: for names that go
// into a path or decide a fallback, where "<nil>" would pass for a name.
std::string textOrEmpty(const nlohmann::json* v);

// The member as is, null when absent: values the reports copy unchanged.
nlohmann::json copyOf(const nlohmann::json& v, std::string_view key);

}  // namespace kovo::virtualization
