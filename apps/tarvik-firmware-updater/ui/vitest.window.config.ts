import { defineConfig } from "vitest/config";

// The UI in the real updater window (WebKitWebDriver); ctest runs it under a private display.
export default defineConfig({
  test: {
    include: ["tests/window/**/*.test.ts"],
    environment: "node",
    testTimeout: 150_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
