/*
 * Decides how WebKit should paint in the GTK backend and returns a flag with a reason to log. A
 * set WEBKIT_DISABLE_COMPOSITING_MODE takes precedence. Otherwise the GL renderer is probed on a
 * hidden window and checked against known CPU rasterizer names. The flag is true only when no GL
 * context exists or GL runs on the CPU.
 */
#include "shell/gtk/painting.hpp"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "internal.hpp"

namespace shell::gtk {

bool gl_renderer_is_software(std::string_view renderer) {
  // Mesa's rasterizers (llvmpipe, softpipe, the old swrast "Software Rasterizer"; zink over lavapipe
  // names llvmpipe too), Google's SwiftShader, and Windows' WARP behind WSL's D3D12 driver.
  static constexpr std::array<std::string_view, 7> kSoftware{
      "llvmpipe", "softpipe",           "swrast", "software rasterizer", "swiftshader",
      "lavapipe", "basic render driver"};
  // Matching works on a lowercased copy, so "Software Rasterizer" becomes "software rasterizer"
  // and matches its entry.
  std::string lower(renderer);
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Substring match, so an entry matches anywhere inside a longer renderer string.
  return std::ranges::any_of(kSoftware, [&](std::string_view name) { return lower.contains(name); });
}

Painting choose_painting(const char* disable_compositing, const std::function<GlRenderer()>& renderer) {
  // Any value other than "0" reads as off: "1" gives "without compositing", while "0" gives "as
  // WebKit chooses". In both cases the flag is false, so the variable alone decides.
  if (disable_compositing != nullptr) {
    const bool off = std::string_view(disable_compositing) != "0";
    return {false, std::string(off ? "without compositing" : "as WebKit chooses") +
                       ", as WEBKIT_DISABLE_COMPOSITING_MODE=" + disable_compositing + " asks"};
  }
  // The probe runs only when the variable is unset, and at most once per call.
  const auto gl = renderer();
  if (!gl) {
    return {true, "without compositing: no GL context on this display (" + gl.error() + ")"};
  }
  if (gl_renderer_is_software(*gl)) {
    return {true, "without compositing: GL is emulated on the CPU here (" + *gl + ")"};
  }
  return {false, "as WebKit chooses (compositing with GL): GL renderer " + *gl};
}

GlRenderer display_gl_renderer() {
  // Not the program's own window: GDK would paint a window that has a GL context through GL.
  GdkWindowAttr attributes{};
  attributes.width = 1;
  attributes.height = 1;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.window_type = GDK_WINDOW_TOPLEVEL;
  GdkWindow* window = gdk_window_new(nullptr, &attributes, 0);
  if (window == nullptr) {
    return support::fail(std::string("no window"));
  }
  // Destroys the probe window on every return path. It is declared before `context`, so the GL
  // context is unreferenced first and the window destroyed after it.
  struct Destroy {
    GdkWindow* window;
    ~Destroy() { gdk_window_destroy(window); }
  } destroy{window};
  GError* raw = nullptr;
  GRef<GdkGLContext> context(gdk_window_create_gl_context(window, &raw));
  if (!context || gdk_gl_context_realize(context.get(), &raw) == FALSE) {
    GErrorPtr error(raw);
    return support::fail(std::string(error ? error->message : "unknown error"));
  }
  // glGetString needs a current context. Clearing it before returning leaves no probe context
  // current on this thread.
  gdk_gl_context_make_current(context.get());
  const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  std::string renderer = text != nullptr ? text : "";
  gdk_gl_context_clear_current();
  if (renderer.empty()) {
    return support::fail(std::string("no GL_RENDERER"));
  }
  return renderer;
}

}  // namespace shell::gtk
