import { expect, test } from "vitest";
import { rootLoader } from "./RootLayout";

const storage = (initial: Record<string, string> = {}) => {
  const items = new Map(Object.entries(initial));
  return { items, getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v) };
};

const location = (thrown: unknown) => (thrown as Response).headers.get("Location");

test("first start: stores false, then redirects to the tour", () => {
  const s = storage();
  let thrown: unknown;
  try {
    rootLoader(new URL("app://localhost/"), s);
  } catch (error) {
    thrown = error;
  }
  expect(location(thrown)).toBe("/on-boarding/");
  expect(s.items.get("showOnboarding")).toBe("false");
  expect(rootLoader(new URL("app://localhost/"), s)).toBeNull();
});

test.each(["false", "yes", "TRUE"])("showOnboarding %s never redirects", (value) => {
  expect(rootLoader(new URL("app://localhost/settings/"), storage({ showOnboarding: value }))).toBeNull();
});

test("a path without its final slash gets it", () => {
  let thrown: unknown;
  try {
    rootLoader(new URL("app://localhost/settings?x=1"), storage({ showOnboarding: "false" }));
  } catch (error) {
    thrown = error;
  }
  expect(location(thrown)).toBe("/settings/?x=1");
});
