#include "platform/xml.h"

#include "base/utf8.h"

namespace kovo::platform {

const XmlElement* XmlElement::child(std::string_view childName) const {
  for (const XmlElement& c : children) {
    if (c.name == childName) return &c;
  }
  return nullptr;
}

std::vector<const XmlElement*> XmlElement::childrenNamed(std::string_view childName) const {
  std::vector<const XmlElement*> out;
  for (const XmlElement& c : children) {
    if (c.name == childName) out.push_back(&c);
  }
  return out;
}

const XmlElement* XmlElement::path(std::initializer_list<std::string_view> names) const {
  const XmlElement* at = this;
  for (const std::string_view n : names) {
    at = at->child(n);
    if (at == nullptr) return nullptr;
  }
  return at;
}

std::optional<std::string> XmlElement::attribute(std::string_view attributeName) const {
  for (const auto& [n, v] : attributes) {
    if (n == attributeName) return v;
  }
  return std::nullopt;
}

namespace xml_detail {

// A declaration can only begin with these bytes: XML names its markup case
// sensitively, and "<!DOCTYPE" inside a comment or CDATA is refused as well
// (no answer this agent reads carries one there).
bool declaresDoctype(std::string_view document) {
  return document.find("<!DOCTYPE") != std::string_view::npos;
}

namespace {

bool isUtf16(std::string_view document) {
  return document.starts_with("\xFF\xFE") || document.starts_with("\xFE\xFF");
}

bool knownReference(std::string_view name) {
  if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos")
    return true;
  if (name.size() < 2 || name[0] != '#') return false;
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return false;
  for (char c : digits) {
    const bool ok =
        (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Both readers' rules where they differ: one reader would keep what the
// other refuses (an undeclared entity, bytes that are no UTF-8).
Status checkText(std::string_view document) {
  if (isUtf16(document)) return {};
  if (!utf8::isValid(document)) return fail("XML text is not valid UTF-8");
  for (std::size_t i = 0; i < document.size(); ++i) {
    const auto skipTo = [&](std::string_view open, std::string_view close) {
      if (document.compare(i, open.size(), open) != 0) return false;
      const std::size_t end = document.find(close, i + open.size());
      i = end == std::string_view::npos ? document.size() : end + close.size() - 1;
      return true;
    };
    if (document[i] == '<') {
      if (skipTo("<![CDATA[", "]]>") || skipTo("<!--", "-->") || skipTo("<?", "?>")) continue;
    } else if (document[i] == '&') {
      const std::size_t end = document.find(';', i);
      if (end == std::string_view::npos || !knownReference(document.substr(i + 1, end - i - 1)))
        return fail("XML reference at offset " + std::to_string(i) + " names no known entity");
      i = end;
    }
  }
  return {};
}

}  // namespace xml_detail

Result<XmlElement> parseXml(std::string_view document) {
  if (xml_detail::declaresDoctype(document)) return fail(std::string(xml_detail::kDoctypeRefused));
  RETURN_IF_ERROR(xml_detail::checkText(document));
  return xml_detail::parseDocument(document);
}

}  // namespace kovo::platform
