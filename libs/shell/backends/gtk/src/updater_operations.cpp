#include "backend_impl.hpp"

namespace shell::gtk {

void GtkBackend::Impl::register_updater_operations() {}

}  // namespace shell::gtk
