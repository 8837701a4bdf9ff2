import { defineConfig } from "vitest/config";

// Page tests: the built UI served on loopback, driven in Debian's Chromium through playwright-core.
export default defineConfig({
  test: {
    include: ["tests/pages/**/*.test.ts"],
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
