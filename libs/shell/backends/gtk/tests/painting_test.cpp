/*
 * Checks two decisions about how the GTK backend paints web content. The first is which OpenGL
 * renderer names count as emulated on the CPU. The second is how choose_painting combines the
 * WEBKIT_DISABLE_COMPOSITING_MODE variable with a renderer probe into a without_compositing flag
 * and a readable reason. Each case table is walked in a loop, and the renderer or reason is
 * printed with any failure.
 */
#include <gtest/gtest.h>

#include "shell/gtk/painting.hpp"

namespace shell::gtk {
namespace {

// Matching ignores case, as the LLVMPIPE entry shows. A renderer that wraps an emulated one, such
// as zink over llvmpipe, counts as software, while a name that mentions LLVM only as a compiler
// counts as hardware.
TEST(GlRendererTest, EmulatedRenderersAreToldFromGraphicsCards) {
  struct Case {
    const char* renderer;
    bool software;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa DRI swrast", true},
      {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits))", true},
      {"Google SwiftShader", true},
      {"D3D12 (Microsoft Basic Render Driver)", true},
      {"LLVMPIPE (LLVM 17.0.6, 128 bits)", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      // Names LLVM (the shader compiler), not llvmpipe.
      {"AMD Radeon RX 6800 XT (navi21, LLVM 15.0.7, DRM 3.49, 6.1.0-18-amd64)", false},
      {"NVIDIA GeForce RTX 3070/PCIe/SSE2", false},
      {"D3D12 (NVIDIA GeForce RTX 3080)", false},
      {"virgl (AMD Radeon RX 6800 XT)", false},
      {"SVGA3D; build: RELEASE;  LLVM;", false},
  };
  for (const auto& [renderer, software] : cases) {
    EXPECT_EQ(gl_renderer_is_software(renderer), software) << renderer;
  }
}

TEST(PaintingTest, EmulatedOrMissingGlPaintsWithoutCompositingAndTheUsersVariableDecides) {
  // renderer(answer) builds a probe that always returns the given GlRenderer, which is either a
  // renderer name or a failure text.
  const auto renderer = [](GlRenderer answer) { return [answer] { return answer; }; };
  // Calling this probe records a test failure, which proves that once the variable is set,
  // choose_painting never probes GL.
  const auto never_asked = []() -> GlRenderer {
    ADD_FAILURE() << "the renderer was probed although the variable decides";
    return std::string("llvmpipe");
  };
  struct Case {
    const char* variable;
    std::function<GlRenderer()> probe;
    bool without_compositing;
    const char* why;
  };
  // When the variable is set, without_compositing stays false even for "1" or an empty value,
  // because WebKit acts on the variable itself. Only the why text tells those cases apart.
  const Case cases[] = {
      {nullptr, renderer(std::string("llvmpipe (LLVM 15.0.6, 256 bits)")), true,
       "without compositing: GL is emulated on the CPU here (llvmpipe (LLVM 15.0.6, 256 bits))"},
      {nullptr, renderer(std::string("Mesa Intel(R) Xe Graphics (TGL GT2)")), false,
       "as WebKit chooses (compositing with GL): GL renderer Mesa Intel(R) Xe Graphics (TGL GT2)"},
      {nullptr, renderer(support::fail(std::string("No GL implementation is available"))), true,
       "without compositing: no GL context on this display (No GL implementation is available)"},
      // WebKit reads the variable itself: any value but "0" turns compositing off.
      {"1", never_asked, false, "without compositing, as WEBKIT_DISABLE_COMPOSITING_MODE=1 asks"},
      {"", never_asked, false, "without compositing, as WEBKIT_DISABLE_COMPOSITING_MODE= asks"},
      {"0", never_asked, false, "as WebKit chooses, as WEBKIT_DISABLE_COMPOSITING_MODE=0 asks"},
  };
  for (const auto& [variable, probe, without_compositing, why] : cases) {
    const auto painting = choose_painting(variable, probe);
    EXPECT_EQ(painting.without_compositing, without_compositing) << why;
    // The reason is compared as a whole string, so any rewording in choose_painting must be
    // matched here.
    EXPECT_EQ(painting.why, why);
  }
}

}  // namespace
}  // namespace shell::gtk
