import { defineConfig } from "vitest/config";

// Unit tests of the UI's logic (reducers, tables, storage values); no browser.
export default defineConfig({
  test: { include: ["src/**/*.test.ts"], environment: "node" },
});
