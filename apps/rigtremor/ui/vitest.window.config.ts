import { defineConfig } from "vitest/config";

// The UI in the real window (WebKitWebDriver); ctest runs it under a private display.
export default defineConfig({
  test: {
    include: ["tests/window/**/*.test.ts"],
    environment: "node",
    testTimeout: 120_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
