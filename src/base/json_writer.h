// The JSON writer for every document the agent produces.
//
// Output rules: keys in the order they are written (records write their
// declared order; maps are std::map, so ascending byte order); optional lists
// write null when absent and [] when empty; <, >, & and U+2028/U+2029 are
// escaped; invalid UTF-8 becomes U+FFFD; floats use the shortest form that
// reads back to the same double. Compact or two-space indented, never a
// trailing newline.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kovo {

class JsonWriter {
 public:
  enum class Style { kCompact, kIndented };

  explicit JsonWriter(Style style = Style::kCompact) : style_(style) {}

  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view name);

  JsonWriter& value(std::string_view text);
  JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(bool b);
  JsonWriter& value(double d);
  JsonWriter& value(float f) { return value(static_cast<double>(f)); }
  template <std::signed_integral T>
    requires(!std::same_as<T, bool>)
  JsonWriter& value(T n) {
    return writeSigned(static_cast<std::int64_t>(n));
  }
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  JsonWriter& value(T n) {
    return writeUnsigned(static_cast<std::uint64_t>(n));
  }
  JsonWriter& value(std::nullptr_t) { return nullValue(); }
  JsonWriter& value(const nlohmann::json& document);  // objects sorted by key
  JsonWriter& nullValue();
  // A value that is already JSON text written by this writer (compact form);
  // it is inserted as it is.
  JsonWriter& raw(std::string_view json);

  // Records: anything with writeJson(JsonWriter&) const.
  template <class T>
    requires requires(const T& t, JsonWriter& w) { t.writeJson(w); }
  JsonWriter& value(const T& record) {
    record.writeJson(*this);
    return *this;
  }
  template <class T>
  JsonWriter& value(const std::optional<T>& v) {
    return v ? value(*v) : nullValue();
  }
  template <class T>
  JsonWriter& value(const std::vector<T>& list) {
    beginArray();
    for (const auto& item : list) value(item);
    return endArray();
  }
  template <class T>
  JsonWriter& value(const std::map<std::string, T>& map) {
    beginObject();
    for (const auto& [k, v] : map) key(k).value(v);
    return endObject();
  }

  template <class T>
  JsonWriter& field(std::string_view name, const T& v) {
    key(name);
    return value(v);
  }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct Level {
    bool object;
    std::size_t count;
  };
  void beforeValue();
  JsonWriter& close(char bracket);
  void newline(std::size_t depth);
  JsonWriter& writeSigned(std::int64_t n);
  JsonWriter& writeUnsigned(std::uint64_t n);

  Style style_;
  std::string out_;
  std::vector<Level> stack_;
  bool afterKey_ = false;
};

// Appends text as a JSON string literal with the escaping rules above.
void appendJsonString(std::string& out, std::string_view text);

// Shortest round-trip form; NaN and infinities have no JSON form and are null.
std::string formatJsonNumber(double d);

// A whole document in one call: toJson(record) or toJson(record, kIndented).
template <class T>
std::string toJson(const T& v, JsonWriter::Style style = JsonWriter::Style::kCompact) {
  JsonWriter w(style);
  w.value(v);
  return w.take();
}

}  // namespace kovo
