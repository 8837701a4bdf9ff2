#pragma once
// Read-only access to the Windows registry (game installation paths). Key paths use backslashes
// ("SOFTWARE\WOW6432Node\Valve\Steam"); names and texts are UTF-8. Key and value names compare
// case-insensitively, as in the registry itself.
//
// system_registry() is the real registry on Windows (RegOpenKeyExW, RegQueryValueExW, RegEnumKeyExW)
// and, elsewhere, a registry that holds nothing. MemoryRegistry is an in-memory one for tests.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.hpp"
#include "support/result.hpp"

namespace platform {

enum class RegistryRoot { LocalMachine, CurrentUser };

// An open key. Values are read afresh on every call.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // A string value: REG_SZ or REG_EXPAND_SZ (not expanded) as is, REG_MULTI_SZ with its strings joined
  // by '\n'. NotFound when absent, WrongType for other types.
  [[nodiscard]] virtual support::Result<std::string, Error> string_value(std::string_view name) const = 0;
  // A REG_DWORD value. NotFound when absent, WrongType for other types.
  [[nodiscard]] virtual support::Result<std::uint32_t, Error> dword_value(std::string_view name) const = 0;
  // The names of the direct subkeys in index order. Names that cannot be read (longer than 2,048
  // characters or not valid UTF-16) are left out.
  [[nodiscard]] virtual support::Result<std::vector<std::string>, Error> subkey_names() const = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Opens `path` under `root` for reading. NotFound when the key does not exist.
  [[nodiscard]] virtual support::Result<std::unique_ptr<RegistryKey>, Error> open_key(
      RegistryRoot root, std::string_view path) const = 0;
};

// The process's registry (see above). Thread-safe; the object holds no handles.
[[nodiscard]] std::unique_ptr<Registry> system_registry();

// An in-memory registry. Setting a value creates its key and every parent key. Not thread-safe while
// being changed; reading from several threads is fine.
class MemoryRegistry final : public Registry {
 public:
  using Value = std::variant<std::string, std::uint32_t>;

  void add_key(RegistryRoot root, std::string_view path);
  void set_string(RegistryRoot root, std::string_view path, std::string_view name, std::string value);
  void set_dword(RegistryRoot root, std::string_view path, std::string_view name, std::uint32_t value);

  // The returned key reads this registry's nodes: use it only while the registry lives unchanged.
  [[nodiscard]] support::Result<std::unique_ptr<RegistryKey>, Error> open_key(
      RegistryRoot root, std::string_view path) const override;

 private:
  struct Node {
    std::string name;                                   // as first written
    std::vector<std::pair<std::string, Value>> values;  // in insertion order
    std::vector<std::unique_ptr<Node>> children;        // in insertion order
  };
  class Key;

  Node* find_or_add(RegistryRoot root, std::string_view path);

  Node local_machine_;
  Node current_user_;
};

}  // namespace platform
