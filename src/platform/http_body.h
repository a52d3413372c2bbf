// The body cap of HttpClientOptions::maxBodyBytes, shared by both HTTP
// backends (not part of the interface).
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"

namespace kovo::platform::http_body {

// Appends piece unless the body would pass cap (0: no cap). The buffer
// grows geometrically but never beyond the cap, so a capped body never
// holds more than cap bytes of memory.
inline bool appendWithinCap(std::string& body, std::string_view piece, std::uint64_t cap) {
  if (cap == 0) {
    body.append(piece);
    return true;
  }
  if (piece.size() > cap || body.size() > cap - piece.size()) return false;
  const std::size_t need = body.size() + piece.size();
  if (need > body.capacity()) {
    body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
        std::max<std::uint64_t>(need, 2 * std::uint64_t{body.capacity()}), cap)));
  }
  body.append(piece);
  return true;
}

// Whether a Content-Length value announces more than cap bytes (0: no
// cap). An absent or unreadable value announces nothing; the running total
// still counts.
inline bool announcedOverCap(const std::optional<std::string>& contentLength, std::uint64_t cap) {
  if (cap == 0 || !contentLength) return false;
  const std::string_view text = trimSpace(*contentLength);
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (ec == std::errc::result_out_of_range) return true;  // more digits than any cap
  return ec == std::errc() && end == text.data() + text.size() && length > cap;
}

}  // namespace kovo::platform::http_body
