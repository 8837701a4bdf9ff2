// There is no registry outside Windows: every key is absent.
#include "platform/registry.hpp"

namespace platform {

namespace {

class AbsentRegistry final : public Registry {
 public:
  support::Result<std::unique_ptr<RegistryKey>, Error> open_key(RegistryRoot /*root*/,
                                                                std::string_view path) const override {
    return support::fail(
        make_error(ErrorKind::NotFound, "open registry key", path, "no registry on this system"));
  }
};

}  // namespace

std::unique_ptr<Registry> system_registry() {
  return std::make_unique<AbsentRegistry>();
}

}  // namespace platform
