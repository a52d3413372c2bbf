// Helpers shared by the fuzz targets: the raw input as text, and a leading
// selector byte for targets that serve several parsers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kovo::fuzz {

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

struct Selected {
  unsigned selector = 0;
  std::string_view rest;
};

// The first byte picks one of `choices` parsers; the rest is its input.
inline Selected select(const std::uint8_t* data, std::size_t size, unsigned choices) {
  if (size == 0) return {0, {}};
  return {static_cast<unsigned>(data[0]) % choices, asText(data + 1, size - 1)};
}

// A broken invariant is a finding: abort so libFuzzer keeps the input.
inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace kovo::fuzz
