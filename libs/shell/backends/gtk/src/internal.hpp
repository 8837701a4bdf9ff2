#pragma once
// Shared pieces of the GTK backend's sources (not installed).
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <utility>

#include "shell/backend.hpp"

namespace shell::gtk {

extern const char* const kBridgeScript;
extern const char* const kSelftestPrefix;
extern const char* const kSelftestSuffix;

// Drops a GObject reference at scope end.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) {
      g_object_unref(object);
    }
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// A pixbuf holding its own copy of `icon`'s pixels; null for an icon without a whole image.
inline GRef<GdkPixbuf> icon_pixbuf(const Icon& icon) {
  if (icon.width == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return nullptr;
  }
  GRef<GdkPixbuf> view(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                static_cast<int>(icon.width * 4), nullptr, nullptr));
  return GRef<GdkPixbuf>(gdk_pixbuf_copy(view.get()));
}

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Queues `job` on the default main context (in order, also when called from the UI thread). The job
// runs on the UI thread, but it may be destroyed on the calling thread (when the UI thread has run it
// before this returns): it must hold nothing that has to be released on the UI thread.
inline void invoke_on_ui(std::function<void()> job) {
  auto* boxed = new std::function<void()>(std::move(job));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace shell::gtk
