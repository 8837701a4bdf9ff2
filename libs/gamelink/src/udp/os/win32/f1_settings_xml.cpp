// The F1 settings file's edit in the Windows build (pugixml has no MinGW build). The system's XML
// reader, XmlLite, decides what is XML and reads the "udp" element; the splice (f1_settings_text) then
// changes only that element's start tag, so the rest of the game's file stays byte for byte. XmlLite's
// writer is not used: it would write the whole file anew (line ends, quoting, entities). When the two
// readers do not agree on the element, the file is treated as unreadable and left alone.
#include <windows.h>
// windows.h first
#include <shlwapi.h>
#include <xmllite.h>

#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../../f1_settings_text.hpp"
#include "gamelink/f1.hpp"

namespace gamelink {

namespace {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* pointer) : pointer_(pointer) {}
  ~ComPtr() {
    if (pointer_ != nullptr) {
      pointer_->Release();
    }
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  void** out() { return reinterpret_cast<void**>(&pointer_); }

 private:
  T* pointer_ = nullptr;
};

using CreateXmlReaderFunction = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

// MinGW has no import library for xmllite.dll: it is loaded from the system folder only, once.
CreateXmlReaderFunction create_xml_reader() {
  static const CreateXmlReaderFunction function = []() -> CreateXmlReaderFunction {
    HMODULE module = LoadLibraryExW(L"xmllite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
      return nullptr;
    }
    return reinterpret_cast<CreateXmlReaderFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateXmlReader")));
  }();
  return function;
}

std::string utf8(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') {
    return {};
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) {
    return {};
  }
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size) - 1);
  return out;
}

struct XmlLiteView {
  bool motion = false;
  std::optional<std::vector<f1_settings_text::UdpAttribute>> udp;
};

// What XmlLite reads of the file; nothing when it is not well-formed XML (a DOCTYPE included: DTD
// processing stays off) or the reader is unavailable.
std::optional<XmlLiteView> read_with_xmllite(std::string_view text) {
  const auto create = create_xml_reader();
  if (create == nullptr || text.size() > UINT_MAX) {
    return std::nullopt;
  }
  ComPtr<IStream> stream(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT>(text.size())));
  ComPtr<IXmlReader> reader;
  if (stream.get() == nullptr || FAILED(create(__uuidof(IXmlReader), reader.out(), nullptr)) ||
      FAILED(reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit)) ||
      FAILED(reader->SetInput(stream.get()))) {
    return std::nullopt;
  }
  XmlLiteView view;
  bool in_first_motion = false;
  XmlNodeType type = XmlNodeType_None;
  HRESULT read = S_OK;
  while ((read = reader->Read(&type)) == S_OK) {
    if (type != XmlNodeType_Element) {
      continue;
    }
    UINT depth = 0;
    const wchar_t* name = nullptr;
    if (FAILED(reader->GetDepth(&depth)) || FAILED(reader->GetQualifiedName(&name, nullptr))) {
      return std::nullopt;
    }
    const std::wstring_view element(name);
    if (depth == 1) {
      in_first_motion = !view.motion && element == L"motion";
      view.motion = view.motion || in_first_motion;
    } else if (depth == 2 && in_first_motion && !view.udp && element == L"udp") {
      std::vector<f1_settings_text::UdpAttribute> attributes;
      for (HRESULT moved = reader->MoveToFirstAttribute(); moved == S_OK;
           moved = reader->MoveToNextAttribute()) {
        const wchar_t* attribute = nullptr;
        const wchar_t* value = nullptr;
        if (FAILED(reader->GetQualifiedName(&attribute, nullptr)) ||
            FAILED(reader->GetValue(&value, nullptr))) {
          return std::nullopt;
        }
        attributes.push_back({utf8(attribute), utf8(value)});
      }
      reader->MoveToElement();
      view.udp = std::move(attributes);
    }
  }
  if (FAILED(read)) {
    return std::nullopt;
  }
  return view;
}

bool same(const std::vector<f1_settings_text::UdpAttribute>& a,
          const std::vector<f1_settings_text::UdpAttribute>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].value != b[i].value) {
      return false;
    }
  }
  return true;
}

}  // namespace

support::Result<F1SettingsEdit, F1ValidationError> edit_f1_settings(std::string_view text) {
  using Kind = F1ValidationErrorKind;
  const F1ValidationError unreadable{Kind::ParseError, {}};
  const auto view = read_with_xmllite(text);
  if (!view) {
    return support::fail(unreadable);
  }
  const auto ours = f1_settings_text::udp_attributes(text);
  std::optional<F1ValidationError> missing;
  if (!view->motion) {
    missing = F1ValidationError{Kind::MissingField, "motion"};
  } else if (!view->udp) {
    missing = F1ValidationError{Kind::MissingField, "udp"};
  }
  if (missing) {
    const bool agreed = !ours && ours.error().text() == missing->text();
    return support::fail(agreed ? *missing : unreadable);
  }
  if (!ours || !same(*ours, *view->udp)) {
    return support::fail(unreadable);
  }
  return f1_settings_text::edit(text);
}

}  // namespace gamelink
