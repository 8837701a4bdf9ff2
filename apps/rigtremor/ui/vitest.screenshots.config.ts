import { defineConfig } from "vitest/config";

// scripts/screenshots: the real windows of both programs, one picture per page and dialog.
export default defineConfig({
  test: {
    include: ["tests/screenshots/**/*.shots.ts"],
    environment: "node",
    testTimeout: 600_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
