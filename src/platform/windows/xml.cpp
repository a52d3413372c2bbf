// XmlLite, loaded from xmllite.dll when first used. The few declarations
// of its reader interface are written here (vtable order as the DLL has
// it), so the build needs no SDK header of it.
#include "platform/xml.h"

// clang-format off
#include <windows.h>
#include <objidl.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/windows/wide.h"

namespace kovo::platform {

namespace {

enum XmlNodeType : int {
  kNodeNone = 0,
  kNodeElement = 1,
  kNodeText = 3,
  kNodeCData = 4,
  kNodeDocumentType = 10,
  kNodeWhitespace = 13,
  kNodeEndElement = 15,
};

enum XmlReaderProperty : UINT {
  kPropertyXmlResolver = 3,
  kPropertyDtdProcessing = 4,
  kPropertyMaxElementDepth = 6,
  kPropertyMaxEntityExpansion = 7,
};
constexpr LONG_PTR kDtdProhibit = 0;

}  // namespace

// Outside the anonymous namespace on purpose: there, the compiler would see
// that no class of ours derives from it and turn every call into a call of
// the pure function.
namespace xmllite {

struct IXmlReader : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetInput(IUnknown* input) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty(UINT property, LONG_PTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProperty(UINT property, LONG_PTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Read(XmlNodeType* nodeType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNodeType(XmlNodeType* nodeType) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveToFirstAttribute() = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveToNextAttribute() = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveToAttributeByName(LPCWSTR localName,
                                                          LPCWSTR namespaceUri) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveToElement() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetQualifiedName(LPCWSTR* name, UINT* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNamespaceUri(LPCWSTR* uri, UINT* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLocalName(LPCWSTR* name, UINT* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPrefix(LPCWSTR* prefix, UINT* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValue(LPCWSTR* value, UINT* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadValueChunk(WCHAR* buffer, UINT size, UINT* read) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBaseUri(LPCWSTR* uri, UINT* length) = 0;
  virtual BOOL STDMETHODCALLTYPE IsDefault() = 0;
  virtual BOOL STDMETHODCALLTYPE IsEmptyElement() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLineNumber(UINT* line) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLinePosition(UINT* position) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAttributeCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDepth(UINT* depth) = 0;
  virtual BOOL STDMETHODCALLTYPE IsEOF() = 0;
};

}  // namespace xmllite

namespace {

using xmllite::IXmlReader;

// {7279FC81-709D-4095-B63D-69FE4B0D9030}
constexpr GUID kIidXmlReader = {
    0x7279fc81, 0x709d, 0x4095, {0xb6, 0x3d, 0x69, 0xfe, 0x4b, 0x0d, 0x90, 0x30}};

using CreateXmlReaderFn = HRESULT(WINAPI*)(REFIID riid, void** reader, IMalloc* malloc);

CreateXmlReaderFn createXmlReader() {
  static CreateXmlReaderFn fn = [] {
    // From the system folder only, never from beside the executable or the
    // current folder.
    HMODULE dll = ::LoadLibraryExW(L"xmllite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dll == nullptr) return CreateXmlReaderFn{nullptr};
    return reinterpret_cast<CreateXmlReaderFn>(
        reinterpret_cast<void*>(::GetProcAddress(dll, "CreateXmlReader")));
  }();
  return fn;
}

// The document's bytes as the stream the reader pulls from.
class MemoryStream final : public ISequentialStream {
 public:
  explicit MemoryStream(std::string_view bytes) : bytes_(bytes) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream)) {
      *out = static_cast<ISequentialStream*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the parser's stack and outlasts the reader, so no counting.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
    const std::size_t n = std::min<std::size_t>(size, bytes_.size() - offset_);
    std::memcpy(buffer, bytes_.data() + offset_, n);
    offset_ += n;
    if (read != nullptr) *read = static_cast<ULONG>(n);
    return n < size ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override {
    return STG_E_ACCESSDENIED;
  }

 private:
  std::string_view bytes_;
  std::size_t offset_ = 0;
};

struct ReaderRef {
  IXmlReader* p = nullptr;
  ~ReaderRef() {
    if (p != nullptr) p->Release();
  }
};

std::string wideValue(LPCWSTR text, UINT length) {
  return text == nullptr ? std::string() : win::fromWide(std::wstring_view(text, length));
}

std::string hresultText(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

}  // namespace

Result<XmlElement> xml_detail::parseDocument(std::string_view document) {
  const CreateXmlReaderFn create = createXmlReader();
  if (create == nullptr) return fail("xmllite.dll is not available");
  ReaderRef reader;
  HRESULT hr = create(kIidXmlReader, reinterpret_cast<void**>(&reader.p), nullptr);
  if (FAILED(hr) || reader.p == nullptr) return fail("CreateXmlReader failed: " + hresultText(hr));
  // No DTD, no resolver for outside entities, no entity expansion: the
  // refusal above does not rest on the reader alone.
  reader.p->SetProperty(kPropertyDtdProcessing, kDtdProhibit);
  reader.p->SetProperty(kPropertyXmlResolver, 0);
  reader.p->SetProperty(kPropertyMaxEntityExpansion, 0);
  reader.p->SetProperty(kPropertyMaxElementDepth, static_cast<LONG_PTR>(kMaxXmlDepth + 1));
  MemoryStream stream(document);
  hr = reader.p->SetInput(&stream);
  if (FAILED(hr)) return fail("XML input: " + hresultText(hr));

  XmlElement root;
  bool haveRoot = false;
  std::vector<XmlElement*> open;  // the elements not yet closed, innermost last
  const auto failedAt = [&](HRESULT code) {
    UINT line = 0, column = 0;
    reader.p->GetLineNumber(&line);
    reader.p->GetLinePosition(&column);
    return fail("XML parse error at line " + std::to_string(line) + ", column " +
                std::to_string(column) + ": " + hresultText(code));
  };
  for (;;) {
    XmlNodeType type = kNodeNone;
    hr = reader.p->Read(&type);
    if (hr == S_FALSE) break;
    if (FAILED(hr)) return failedAt(hr);
    switch (type) {
      case kNodeElement: {
        XmlElement* element = nullptr;
        if (open.empty()) {
          if (haveRoot) return fail("XML document has more than one root element");
          haveRoot = true;
          element = &root;
        } else {
          element = &open.back()->children.emplace_back();
        }
        if (open.size() >= kMaxXmlDepth)
          return fail("XML nested deeper than " + std::to_string(kMaxXmlDepth) + " levels");
        LPCWSTR text = nullptr;
        UINT length = 0;
        if (FAILED(reader.p->GetQualifiedName(&text, &length))) return failedAt(E_FAIL);
        element->name = wideValue(text, length);
        for (hr = reader.p->MoveToFirstAttribute(); hr == S_OK;
             hr = reader.p->MoveToNextAttribute()) {
          LPCWSTR name = nullptr, value = nullptr;
          UINT nameLength = 0, valueLength = 0;
          if (FAILED(reader.p->GetQualifiedName(&name, &nameLength)) ||
              FAILED(reader.p->GetValue(&value, &valueLength)))
            return failedAt(E_FAIL);
          element->attributes.emplace_back(wideValue(name, nameLength),
                                           wideValue(value, valueLength));
        }
        if (FAILED(hr)) return failedAt(hr);
        reader.p->MoveToElement();
        // An empty element has no end node of its own.
        if (!reader.p->IsEmptyElement()) open.push_back(element);
        break;
      }
      case kNodeEndElement:
        if (!open.empty()) open.pop_back();
        break;
      case kNodeText:
      case kNodeCData:
      case kNodeWhitespace: {
        if (open.empty()) break;
        LPCWSTR text = nullptr;
        UINT length = 0;
        if (FAILED(reader.p->GetValue(&text, &length))) return failedAt(E_FAIL);
        open.back()->text += wideValue(text, length);
        break;
      }
      case kNodeDocumentType:
        return fail(std::string(xml_detail::kDoctypeRefused));
      default:
        break;
    }
  }
  if (!haveRoot) return fail("XML document has no root element");
  if (!open.empty()) return fail("XML document ends inside an element");
  return root;
}

}  // namespace kovo::platform
