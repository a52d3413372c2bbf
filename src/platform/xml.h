// Reading XML into a small read-only tree: pugixml on Linux, XmlLite
// (xmllite.dll, loaded when first used) on Windows.
//
// Both backends load no DTD and resolve no entity beyond the five
// predefined ones and character references: a document that declares a
// document type is refused whole ("XML document type declarations are not
// accepted"), so nothing a peer sends can name a file or an address for the
// reader to fetch. Elements deeper than kMaxXmlDepth are refused too.
// Namespace prefixes stay part of the names; comments and processing
// instructions are dropped.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kovo::platform {

inline constexpr std::size_t kMaxXmlDepth = 256;

struct XmlElement {
  std::string name;
  // The element's own character data (text and CDATA sections, white
  // space included) in document order; not that of its children.
  std::string text;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<XmlElement> children;

  // The first child element of that name, or nullptr.
  const XmlElement* child(std::string_view childName) const;
  // Every child element of that name, in document order.
  std::vector<const XmlElement*> childrenNamed(std::string_view childName) const;
  // The element reached through the path of child names, or nullptr.
  const XmlElement* path(std::initializer_list<std::string_view> names) const;
  std::optional<std::string> attribute(std::string_view attributeName) const;
};

// The root element of a whole document (UTF-8 unless it says otherwise), or
// why it is not well formed.
[[nodiscard]] Result<XmlElement> parseXml(std::string_view document);

namespace xml_detail {
// True when the text carries a document type declaration; parseXml refuses
// those before a backend sees them.
bool declaresDoctype(std::string_view document);
inline constexpr std::string_view kDoctypeRefused =
    "XML document type declarations are not accepted";
// Undeclared entity references and invalid UTF-8 (in a document without
// a UTF-16 byte-order mark) are errors; parseXml checks before the backend.
[[nodiscard]] Status checkText(std::string_view document);
// The backend alone, without that check (its own settings load no DTD
// either; the tests show it).
[[nodiscard]] Result<XmlElement> parseDocument(std::string_view document);
}  // namespace xml_detail

}  // namespace kovo::platform
