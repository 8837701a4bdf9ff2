// Reads a program's resources through the Windows resource and version functions (run under Wine in
// the Windows stage) and checks them against the arguments:
//   program_resources_check EXE PRODUCT DESCRIPTION COMPANY VERSION ICON_SIZES
// VERSION as "a.b.c.d"; ICON_SIZES as "16,32,48,256" in the icon group's order. Prints each failed
// check and exits 1 when any failed.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Count of failed checks; main's exit status comes from it.
int failures = 0;

// A failure is printed and counted but does not stop the run, so one run reports every failed
// check.
void check(bool ok, const std::string& what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what.c_str());
    ++failures;
  }
}

// Each char is widened by value, which keeps ASCII arguments intact.
std::wstring wide(const std::string& text) {
  return {text.begin(), text.end()};
}

// Characters outside ASCII become '?', so they never match an ASCII argument.
std::string narrow(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) {
    out += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return out;
}

// Splits on separator; a part that is not a number makes std::stoul throw.
std::vector<std::uint32_t> numbers(const std::string& text, char separator) {
  std::vector<std::uint32_t> out;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) {
    out.push_back(static_cast<std::uint32_t>(std::stoul(part)));
  }
  return out;
}

std::uint16_t u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A resource's bytes, or none.
std::vector<std::uint8_t> resource(HMODULE module, WORD id, WORD type) {
  // Both the resource id and its type are numeric, passed through MAKEINTRESOURCEW.
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
  if (found == nullptr) {
    return {};
  }
  HGLOBAL loaded = LoadResource(module, found);
  const auto* bytes = static_cast<const std::uint8_t*>(LockResource(loaded));
  // Empty when the resource cannot be locked; otherwise its bytes, sized by SizeofResource.
  return bytes == nullptr ? std::vector<std::uint8_t>{}
                          : std::vector<std::uint8_t>(bytes, bytes + SizeofResource(module, found));
}

void check_version(const std::wstring& exe, const std::string& product, const std::string& description,
                   const std::string& company, const std::string& version) {
  DWORD ignored = 0;
  // A size of 0 means no version resource can be read, so the remaining version checks are
  // skipped.
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  check(size > 0, "the program has a version resource");
  if (size == 0) {
    return;
  }
  std::vector<std::uint8_t> info(size);
  check(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()) != FALSE, "the version resource reads");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  const auto parts = numbers(version, '.');
  // The root path "\\" yields the fixed VS_FIXEDFILEINFO block; a VERSION without four parts also
  // lands in the failing branch.
  if (VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) != FALSE &&
      parts.size() == 4) {
    const DWORD ms = (parts[0] << 16) | parts[1];
    const DWORD ls = (parts[2] << 16) | parts[3];
    check(fixed->dwFileVersionMS == ms && fixed->dwFileVersionLS == ls, "file version " + version);
    check(fixed->dwProductVersionMS == ms && fixed->dwProductVersionLS == ls, "product version " + version);
  } else {
    check(false, "the fixed version information");
  }
  WORD* translation = nullptr;
  if (VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                     &length) == FALSE ||
      length < 4) {
    check(false, "the version resource's translation");
    return;
  }
  // Language 0 and code page 1200 (Unicode) are expected.
  check(translation[0] == 0 && translation[1] == 1200, "language neutral, Unicode");
  wchar_t block[64];
  // Builds the string-table path from the translation, e.g. language 0 and code page 1200 give
  // \StringFileInfo\000004b0\.
  std::swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
  const auto value = [&](const wchar_t* name) {
    wchar_t* text = nullptr;
    UINT chars = 0;
    const std::wstring path = std::wstring(block) + name;
    if (VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&text), &chars) == FALSE) {
      return std::string("<none>");
    }
    return narrow(std::wstring(text));
  };
  check(value(L"ProductName") == product,
        "ProductName \"" + product + "\", is \"" + value(L"ProductName") + "\"");
  check(value(L"FileDescription") == description,
        "FileDescription \"" + description + "\", is \"" + value(L"FileDescription") + "\"");
  check(value(L"CompanyName") == company,
        "CompanyName \"" + company + "\", is \"" + value(L"CompanyName") + "\"");
}

void check_manifest(HMODULE module) {
  // Type 24 is RT_MANIFEST, looked up with id 1.
  const auto manifest = resource(module, 1, 24);
  const std::string text(manifest.begin(), manifest.end());
  // A plain substring search, so the manifest must carry these two attributes in this order with
  // one space between.
  check(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"") != std::string::npos,
        "the manifest asks for common controls 6.0.0.0");
}

// The icon group: six-byte header, then 14 bytes an image (width, height, colours, reserved, planes,
// bits per pixel, bytes, image id); each image a PNG of that size, 8-bit RGBA.
void check_icon(HMODULE module, const std::vector<std::uint32_t>& sizes) {
  const auto group = resource(module, 1, 14);
  // Header word 1 must be 1, the icon type; a group shorter than its header ends the icon checks.
  check(group.size() >= 6 && u16(&group[2]) == 1, "an icon group with id 1");
  if (group.size() < 6) {
    return;
  }
  const std::size_t count = u16(&group[4]);
  check(count == sizes.size(),
        "icon images: " + std::to_string(sizes.size()) + ", has " + std::to_string(count));
  // Bounded by the group's count, the expected sizes and the group's bytes, so a short group is
  // never read past its end.
  for (std::size_t i = 0; i < count && i < sizes.size() && group.size() >= 6 + 14 * (i + 1); ++i) {
    const auto* entry = &group[6 + 14 * i];
    // A width byte of 0 stands for 256.
    const std::uint32_t size = entry[0] == 0 ? 256 : entry[0];
    const std::string name = "icon image " + std::to_string(i + 1);
    check(size == sizes[i] && (entry[1] == 0 ? 256 : entry[1]) == sizes[i],
          name + " is " + std::to_string(sizes[i]) + " pixels, is " + std::to_string(size));
    check(u16(entry + 6) == 32, name + " has 32 bits per pixel");
    // In a group entry, the last two bytes are the id of an RT_ICON (type 3) resource rather than
    // a file offset.
    const auto image = resource(module, u16(entry + 12), 3);
    static constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    // 33 bytes cover the 8-byte signature plus the whole IHDR chunk (4 length, 4 type, 13 data, 4
    // CRC), which holds width at 16, height at 20, bit depth at 24 and colour type at 25.
    const bool png = image.size() > 33 && std::memcmp(image.data(), kPngSignature, 8) == 0 &&
                     std::memcmp(&image[12], "IHDR", 4) == 0;
    check(png, name + " is a PNG");
    if (png) {
      check(be32(&image[16]) == sizes[i] && be32(&image[20]) == sizes[i], name + "'s PNG has its size");
      check(image[24] == 8 && image[25] == 6, name + "'s PNG is 8-bit RGBA");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::printf("usage: program_resources_check EXE PRODUCT DESCRIPTION COMPANY VERSION ICON_SIZES\n");
    return 2;
  }
  const auto exe = wide(argv[1]);
  // Loaded as a data file and image resource only, so none of the program's code runs.
  HMODULE module =
      LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) {
    std::printf("FAILED: cannot load %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  check_version(exe, argv[2], argv[3], argv[4], argv[5]);
  check_manifest(module);
  check_icon(module, numbers(argv[6], ','));
  FreeLibrary(module);
  // Prints the failure count whether or not any check failed.
  std::printf("%s: %d failed\n", argv[1], failures);
  return failures == 0 ? 0 : 1;
}
