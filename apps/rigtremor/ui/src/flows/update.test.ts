import { expect, test } from "vitest";
import { updatePercent } from "./update";

test.each([
  [1000, 0, 0],
  [1000, 333, 33],
  [1000, 335, 34],
  [1000, 1000, 100],
  [1000, 1500, 100],
  [0, 500, null],
  [null, 500, null],
])("total %s, received %s: %s", (total, received, expected) => {
  expect(updatePercent({ total, received })).toBe(expected);
});
