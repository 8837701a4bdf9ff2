import { expect, test } from "vitest";
import { chooseBackground, restartAddress } from "./background";

test.each([
  ["/effects/seat/", 1, "effectsView"],
  ["/effects/back/", 1, "effectsView"],
  ["/effects/side/", 1, "chair"],
  ["/effects/tune-effect/seat/abs/", 1, "tuneEffectSeat"],
  ["/effects/tune-effect/back/abs/", 1, "tuneEffectBack"],
  ["/settings/", 1, "backgroundLogo"],
  ["/settings/shortcuts/", 1, "backgroundLogo"],
  ["/support/", 1, "backgroundLogo"],
  ["/", 1, "home"],
  ["/on-boarding/", 1, "onboardingVideo"],
  ["/on-boarding/", 2, "chair"],
  ["/zone-testing/", 1, "zoneTesting"],
  ["/preset-manager/new/", 1, "chair"],
  ["/graph/", 3, "chair"],
])("%s (step %d): %s", (path, step, expected) => {
  expect(chooseBackground(path, step)).toBe(expected);
});

test("every restart of an animation gets a fresh address", () => {
  const first = restartAddress("/a.svg", () => 0.123);
  const second = restartAddress("/a.svg", () => 0.456);
  expect(first).toMatch(/^\/a\.svg\?t=[0-9a-z]+$/);
  expect(first).not.toBe(second);
});
