import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The chair-variant word of this build; it names the output folder the application embeds.
const variant = "generic";

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: `dist/${variant}`,
    emptyOutDir: true,
    assetsDir: "assets",
    // Fonts and pictures stay files of their own: the shell serves each one from the asset table.
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
});
