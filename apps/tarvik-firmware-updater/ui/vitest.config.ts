import { defineConfig } from "vitest/config";

// Unit tests of the pages' logic (event handling, bars, labels); no browser.
export default defineConfig({
  test: { include: ["src/**/*.test.ts"], environment: "node" },
});
