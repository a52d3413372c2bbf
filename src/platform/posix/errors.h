// errno texts as they read inside an error sentence (POSIX backends only).
#pragma once

#include <cctype>
#include <cstring>
#include <string>

namespace kovo::platform::posix {

// "No such file or directory" -> "no such file or directory".
inline std::string errnoCase(std::string text) {
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      !std::isupper(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

inline std::string errnoText(int err) { return errnoCase(std::strerror(err)); }

}  // namespace kovo::platform::posix
