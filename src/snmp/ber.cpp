#include "snmp/ber.h"

#include <charconv>

namespace kovo::snmp {

namespace {

std::string hexByte(std::uint8_t b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return std::string("0x") + kDigits[b >> 4] + kDigits[b & 15];
}

std::string lengthBytes(std::size_t length) {
  if (length < 0x80) return std::string(1, static_cast<char>(length));
  std::string bytes;
  for (std::size_t n = length; n != 0; n >>= 8) bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
  bytes.insert(bytes.begin(), static_cast<char>(0x80 | bytes.size()));
  return bytes;
}

}  // namespace

Result<Oid> parseOid(std::string_view dotted) {
  if (dotted.starts_with('.')) dotted.remove_prefix(1);
  Oid oid;
  while (true) {
    const auto dot = dotted.find('.');
    const std::string_view arc = dotted.substr(0, dot);
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(arc.data(), arc.data() + arc.size(), value);
    if (arc.empty() || ec != std::errc() || end != arc.data() + arc.size()) {
      return fail("bad object identifier " + std::string(dotted.empty() ? "(empty)" : dotted));
    }
    oid.push_back(value);
    if (dot == std::string_view::npos) break;
    dotted.remove_prefix(dot + 1);
  }
  if (oid.size() < 2 || oid.size() > kMaxOidLength || oid[0] > 2 || (oid[0] < 2 && oid[1] >= 40) ||
      (oid[0] == 2 && oid[1] > 0xFFFFFFFFu - 80)) {
    return fail("bad object identifier " + oidText(oid));
  }
  return oid;
}

std::string oidText(const Oid& oid) {
  std::string text;
  for (std::size_t i = 0; i < oid.size(); ++i) {
    if (i != 0) text += '.';
    text += std::to_string(oid[i]);
  }
  return text;
}

bool oidHasPrefix(const Oid& oid, const Oid& prefix) {
  return oid.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), oid.begin());
}

Result<Element> BerReader::next() {
  if (data_.size() < 2) return fail("truncated BER element");
  const auto tag = static_cast<std::uint8_t>(data_[0]);
  if ((tag & 0x1F) == 0x1F) return fail("unsupported BER tag " + hexByte(tag));
  const auto first = static_cast<std::uint8_t>(data_[1]);
  std::size_t header = 2;
  std::size_t length = first;
  if (first & 0x80) {
    const std::size_t count = first & 0x7F;
    if (count == 0) return fail("indefinite BER length");
    if (count > 4) return fail("BER length of " + std::to_string(count) + " bytes");
    if (data_.size() < 2 + count) return fail("truncated BER length");
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<std::uint8_t>(data_[2 + i]);
    header += count;
  }
  if (length > data_.size() - header) {
    return fail("BER length " + std::to_string(length) + " exceeds the " + std::to_string(data_.size() - header) +
                " bytes left");
  }
  Element element{tag, data_.substr(header, length)};
  data_.remove_prefix(header + length);
  return element;
}

Result<Element> BerReader::expect(std::uint8_t wanted, std::string_view what) {
  ASSIGN_OR_RETURN(Element element, next());
  if (element.tag != wanted) {
    return fail(std::string(what) + ": tag " + hexByte(element.tag) + ", want " + hexByte(wanted));
  }
  return element;
}

Result<std::int64_t> decodeInteger(std::string_view content) {
  if (content.empty() || content.size() > 8) {
    return fail("INTEGER of " + std::to_string(content.size()) + " bytes");
  }
  // Sign-extend from the first byte, then shift the rest in.
  std::uint64_t value = static_cast<std::int8_t>(content[0]) < 0 ? ~std::uint64_t{0} : 0;
  for (const char c : content) value = (value << 8) | static_cast<std::uint8_t>(c);
  return static_cast<std::int64_t>(value);
}

Result<std::uint64_t> decodeUnsigned(std::string_view content, unsigned maxBits) {
  if (content.empty()) return fail("empty unsigned value");
  while (content.size() > 1 && content[0] == '\0') content.remove_prefix(1);
  if (content.size() > maxBits / 8) return fail("unsigned value wider than " + std::to_string(maxBits) + " bits");
  std::uint64_t value = 0;
  for (const char c : content) value = (value << 8) | static_cast<std::uint8_t>(c);
  return value;
}

Result<Oid> decodeOid(std::string_view content) {
  if (content.empty()) return fail("empty OBJECT IDENTIFIER");
  Oid oid;
  std::uint64_t value = 0;
  std::size_t bytes = 0;
  for (const char c : content) {
    const auto b = static_cast<std::uint8_t>(c);
    if (bytes == 0 && b == 0x80) return fail("OBJECT IDENTIFIER with a padded sub-identifier");
    value = (value << 7) | (b & 0x7F);
    if (++bytes > 5 || value > 0xFFFFFFFFu) return fail("OBJECT IDENTIFIER sub-identifier above 2^32");
    if (b & 0x80) continue;
    if (oid.empty()) {
      // The first sub-identifier carries two arcs: 40 * first + second.
      const std::uint32_t first = value < 40 ? 0 : value < 80 ? 1 : 2;
      oid.push_back(first);
      oid.push_back(static_cast<std::uint32_t>(value - 40 * first));
    } else {
      oid.push_back(static_cast<std::uint32_t>(value));
    }
    if (oid.size() > kMaxOidLength) return fail("OBJECT IDENTIFIER longer than 128 sub-identifiers");
    value = 0;
    bytes = 0;
  }
  if (bytes != 0) return fail("truncated OBJECT IDENTIFIER");
  return oid;
}

void BerWriter::header(std::uint8_t t, std::size_t length) {
  out_ += static_cast<char>(t);
  out_ += lengthBytes(length);
}

BerWriter& BerWriter::integer(std::int64_t value, std::uint8_t t) {
  // Minimal two's complement: drop leading bytes that only repeat the sign.
  std::string bytes;
  for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFF);
  std::size_t skip = 0;
  while (skip + 1 < bytes.size()) {
    const auto b = static_cast<std::uint8_t>(bytes[skip]);
    const auto nextHigh = static_cast<std::uint8_t>(bytes[skip + 1]) & 0x80;
    if ((b == 0x00 && nextHigh == 0) || (b == 0xFF && nextHigh != 0)) {
      ++skip;
    } else {
      break;
    }
  }
  header(t, bytes.size() - skip);
  out_.append(bytes, skip);
  return *this;
}

BerWriter& BerWriter::unsignedValue(std::uint8_t t, std::uint64_t value) {
  std::string bytes;
  for (std::uint64_t n = value; n != 0; n >>= 8) bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
  if (bytes.empty() || (static_cast<std::uint8_t>(bytes[0]) & 0x80)) bytes.insert(bytes.begin(), '\0');
  header(t, bytes.size());
  out_ += bytes;
  return *this;
}

BerWriter& BerWriter::octets(std::string_view bytes, std::uint8_t t) {
  header(t, bytes.size());
  lastOctets_ = out_.size();
  out_ += bytes;
  return *this;
}

BerWriter& BerWriter::null(std::uint8_t t) {
  header(t, 0);
  return *this;
}

BerWriter& BerWriter::oid(const Oid& oid) {
  std::string content;
  const auto subIdentifier = [&content](std::uint64_t v) {
    std::string bytes(1, static_cast<char>(v & 0x7F));
    for (v >>= 7; v != 0; v >>= 7) bytes.insert(bytes.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    content += bytes;
  };
  if (oid.size() >= 2) {
    subIdentifier(std::uint64_t{oid[0]} * 40 + oid[1]);
    for (std::size_t i = 2; i < oid.size(); ++i) subIdentifier(oid[i]);
  } else {
    subIdentifier(oid.empty() ? 0 : std::uint64_t{oid[0]} * 40);
  }
  header(tag::kOid, content.size());
  out_ += content;
  return *this;
}

BerWriter& BerWriter::begin(std::uint8_t t) {
  open_.push_back({t, out_.size()});
  return *this;
}

BerWriter& BerWriter::end() {
  const Open o = open_.back();
  open_.pop_back();
  std::string head(1, static_cast<char>(o.tag));
  head += lengthBytes(out_.size() - o.start);
  out_.insert(o.start, head);
  if (lastOctets_ >= o.start) lastOctets_ += head.size();
  return *this;
}

std::string BerWriter::take() {
  while (!open_.empty()) end();
  return std::move(out_);
}

}  // namespace kovo::snmp
