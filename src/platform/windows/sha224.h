// SHA-224 (FIPS 180-4), which BCrypt does not offer: SHA-256's compression
// with its own initial values, cut to 28 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kovo::platform::crypto {

class Sha224 {
 public:
  static constexpr std::size_t kBlockSize = 64;
  void update(std::string_view data);
  std::string finish();  // once

 private:
  void compress(const unsigned char* block);
  std::array<std::uint32_t, 8> state_{0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                      0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
  unsigned char buffer_[kBlockSize] = {};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;  // bytes
};

}  // namespace kovo::platform::crypto
