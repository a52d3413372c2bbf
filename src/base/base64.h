// Base64 in the standard and URL-safe alphabets, padded or raw.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kovo::base64 {

enum class Alphabet { kStandard, kUrlSafe };
enum class Padding { kPadded, kRaw };

std::string encode(std::string_view data, Alphabet alphabet = Alphabet::kStandard,
                   Padding padding = Padding::kPadded);

// Strict: characters outside the alphabet, misplaced or missing padding (or
// padding in the raw form) and non-zero unused bits are errors naming the
// offset. Line breaks (CR, LF) are skipped, as MIME and PEM bodies carry them.
[[nodiscard]] Result<std::string> decode(std::string_view text,
                                         Alphabet alphabet = Alphabet::kStandard,
                                         Padding padding = Padding::kPadded);

}  // namespace kovo::base64
