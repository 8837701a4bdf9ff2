import { describe, expect, test } from "vitest";
import { appendPoint, checkedAtFirst, GRAPH_EVENTS, graphLabel, MAX_POINTS, payloadGain, type Series } from "./graph";

describe("graph events", () => {
  test("labels and first checks follow the names", () => {
    expect(GRAPH_EVENTS.map((name) => [graphLabel(name), checkedAtFirst(name)])).toEqual([
      ["ABS", false],
      ["Engine", false],
      ["Gear Shift", false],
      ["Wheel Slip Front Left", true],
      ["Wheel Slip Front Right", true],
      ["Wheel Slip Rear Left", true],
      ["Wheel Slip Rear Right", true],
      ["Road Feel Front/Rear Front", false],
      ["Road Feel Front/Rear Rear", false],
    ]);
    expect(graphLabel("effect_oscillator_settings_other")).toBe("effect_oscillator_settings_other");
  });

  test("a series keeps the last MAX_POINTS points", () => {
    const series: Series = { times: [], values: [] };
    for (let i = 0; i < MAX_POINTS + 5; ++i) appendPoint(series, 1000 + i, i);
    expect(series.times).toHaveLength(MAX_POINTS);
    expect(series.values[0]).toBe(5);
    expect(series.times[0]).toBe(1005);
    expect(series.values.at(-1)).toBe(MAX_POINTS + 4);
  });

  test.each([
    [{ current: { gain: 1.25 } }, 1.25],
    [{ current: { gain: "1" } }, undefined],
    [{ current: null }, undefined],
    [null, undefined],
  ])("payload %j gives %s", (payload, gain) => {
    expect(payloadGain(payload)).toBe(gain);
  });
});
