#pragma once
// How the web views paint. WebKit composites a page's layers with GL: cheap on a graphics card, dear
// where GL is emulated on the CPU (Mesa's llvmpipe in a virtual machine, over a remote desktop, under
// Xvfb), where every frame of an animation composes the whole window again on the CPU, several times
// what the same frame costs painted without compositing. So where the display's GL is emulated the
// views paint without compositing, and elsewhere WebKit chooses. A WEBKIT_DISABLE_COMPOSITING_MODE
// set by the user decides either way (WebKit reads it itself: any value but "0" turns compositing off).
#include <functional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace shell::gtk {

// True when a GL_RENDERER text names a renderer that emulates GL on the CPU.
bool gl_renderer_is_software(std::string_view renderer);

struct Painting {
  bool without_compositing = false;  // the views' hardware acceleration policy is "never"
  std::string why;                   // for the log: what the choice rests on
};

// The display's GL_RENDERER, or why no GL context could be made on it.
using GlRenderer = support::Result<std::string, std::string>;

// The choice for `disable_compositing` (the variable's value, null when unset); `renderer` is asked
// only when the variable leaves the choice to us. Without any GL context the views paint without
// compositing: WebKit would have no GL to composite with either.
Painting choose_painting(const char* disable_compositing, const std::function<GlRenderer()>& renderer);

// The GL_RENDERER of a GL context made on the default display, as GDK makes one (GLX on X11, EGL on
// Wayland), on a window of its own that is never shown. UI thread, after gtk_init.
GlRenderer display_gl_renderer();

}  // namespace shell::gtk
