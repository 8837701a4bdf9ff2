import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The updater embeds the build output (dist/generic without node_modules; CMake builds into its own
// tree). The development server is the configuration's development address.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist/generic",
    emptyOutDir: true,
    assetsDir: "assets",
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
});
