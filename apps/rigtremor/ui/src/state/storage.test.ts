import { describe, expect, test } from "vitest";
import { autoUpdateChosen, readStoredValue, writeStoredValue, type KeyValueStorage } from "./storage";

class MemoryStorage implements KeyValueStorage {
  items = new Map<string, string>();
  constructor(initial: Record<string, string> = {}) {
    for (const [key, value] of Object.entries(initial)) this.items.set(key, value);
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, value);
  }
}

describe("localStorageValue", () => {
  test.each([
    ["absent", undefined, true, true, "true"],
    ["stored false", "false", true, false, "false"],
    ["a number", "2", 0, 2, "2"],
    ["not JSON: the default, written over it", "{oops", 0, 0, "0"],
    ["empty text", "", true, true, "true"],
  ])("%s", (_name, stored, fallback, expected, written) => {
    const storage = new MemoryStorage(stored === undefined ? {} : { key: stored });
    expect(readStoredValue(storage, "key", fallback)).toBe(expected);
    expect(storage.getItem("key")).toBe(written);
  });

  test("a change is written as JSON text", () => {
    const storage = new MemoryStorage();
    writeStoredValue(storage, "iracing-drevalk-show-count", 3);
    expect(storage.getItem("iracing-drevalk-show-count")).toBe("3");
  });
});

test.each([
  [undefined, false],
  ["true", true],
  ["TRUE", false],
  ["1", false],
  ['"true"', false],
])("auto_update %s chooses automatic installation: %s", (stored, expected) => {
  expect(autoUpdateChosen(new MemoryStorage(stored === undefined ? {} : { auto_update: stored }))).toBe(expected);
});
