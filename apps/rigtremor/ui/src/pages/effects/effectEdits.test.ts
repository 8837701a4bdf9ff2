import { describe, expect, test } from "vitest";
import type { ActiveZones, UiEffect } from "../../bridge/types";
import * as r from "../../state/reducers";
import { effectsForSave, isOnInView, resetZones, switchEffect, tuneZone } from "./effectEdits";

const z = (zoneName: string, amplitude: number): ActiveZones => ({ zoneName, amplitude });

// Switching one effect on or off in one view: the view's zones are merged with its defaults (or with
// zeros), the relative gain becomes 1, the other view's zones and the customizations are kept.
describe("switching an effect in a view", () => {
  const tuned: UiEffect = {
    effectName: "engine",
    activeZones: [z("seatMiddleRight", 0.9), z("backrestBottomLeft", 0.7), z("seatFrontLeft", 0.2)],
    relativeGain: 0.6,
    customizations: { frequency: 40 },
  };
  test.each<[string, UiEffect | undefined, string, "seat" | "back", boolean, UiEffect]>([
    ["new engine on in the seat view", undefined, "engine", "seat", true,
      { effectName: "engine", activeZones: [z("seatFrontLeft", 0.5), z("seatFrontRight", 0.5), z("seatMiddleLeft", 0), z("seatMiddleRight", 0)], relativeGain: 1 }],
    ["new wheelSlip on in the seat view: the middle pair is loud", undefined, "wheelSlip", "seat", true,
      { effectName: "wheelSlip", activeZones: [z("seatMiddleLeft", 0.5), z("seatMiddleRight", 0.5), z("seatFrontLeft", 0), z("seatFrontRight", 0)], relativeGain: 1 }],
    ["new abs on in the back view: the bottom pair is loud", undefined, "abs", "back", true,
      { effectName: "abs", activeZones: [z("backrestBottomLeft", 0.5), z("backrestBottomRight", 0.5), z("backrestMiddleLeft", 0), z("backrestMiddleRight", 0)], relativeGain: 1 }],
    ["new wheelSlip on in the back view: the top quadrants are loud", undefined, "wheelSlip", "back", true,
      { effectName: "wheelSlip", activeZones: [z("backrestMiddleLeft", 0.5), z("backrestMiddleRight", 0.5), z("backrestBottomLeft", 0), z("backrestBottomRight", 0)], relativeGain: 1 }],
    ["on over tuned zones: existing zones keep their places and take the defaults; gain 1, customizations kept", tuned, "engine", "seat", true,
      { effectName: "engine", activeZones: [z("seatMiddleRight", 0), z("backrestBottomLeft", 0.7), z("seatFrontLeft", 0.5), z("seatFrontRight", 0.5), z("seatMiddleLeft", 0)], relativeGain: 1, customizations: { frequency: 40 } }],
    ["off in the seat view: the four seat zones at 0, the back zone as it was, gain 1", tuned, "engine", "seat", false,
      { effectName: "engine", activeZones: [z("seatMiddleRight", 0), z("backrestBottomLeft", 0.7), z("seatFrontLeft", 0), z("seatFrontRight", 0), z("seatMiddleLeft", 0)], relativeGain: 1, customizations: { frequency: 40 } }],
    ["a zone named twice keeps its last amplitude at its first place", { effectName: "abs", activeZones: [z("seatFrontLeft", 0.1), z("backrestMiddleLeft", 0.3), z("backrestMiddleLeft", 0.8)] }, "abs", "seat", false,
      { effectName: "abs", activeZones: [z("seatFrontLeft", 0), z("backrestMiddleLeft", 0.8), z("seatFrontRight", 0), z("seatMiddleLeft", 0), z("seatMiddleRight", 0)], relativeGain: 1 }],
  ])("%s", (_name, before, effectName, view, on, expected) => {
    const frozen = before && Object.freeze(structuredClone(before));
    expect(switchEffect(frozen, effectName, view, on)).toEqual(expected);
  });

  test("wheelSlip on then off in the back view leaves the back silent and the seat zones as they were", () => {
    const seatOn = switchEffect(undefined, "wheelSlip", "seat", true);
    const off = switchEffect(switchEffect(seatOn, "wheelSlip", "back", true), "wheelSlip", "back", false);
    expect(isOnInView(off, "back")).toBe(false);
    expect(off.activeZones.slice(0, 4)).toEqual(seatOn.activeZones);
    expect(off.activeZones.slice(4)).toEqual(["backrestMiddleLeft", "backrestMiddleRight", "backrestBottomLeft", "backrestBottomRight"].map((name) => z(name, 0)));
  });

  test("off and on again puts the defaults over tuned values and resets the relative gain to 1", () => {
    const again = switchEffect(switchEffect(tuned, "engine", "seat", false), "engine", "seat", true);
    expect(again.activeZones.filter((zone) => zone.zoneName.startsWith("seat"))).toEqual(
      [z("seatMiddleRight", 0), z("seatFrontLeft", 0.5), z("seatFrontRight", 0.5), z("seatMiddleLeft", 0)]);
    expect(again.relativeGain).toBe(1);
  });
});

test.each<[string, UiEffect | undefined, "seat" | "back", boolean]>([
  ["no entry", undefined, "seat", false],
  ["only zones of the other view", { effectName: "abs", activeZones: [z("backrestBottomLeft", 0.4)] }, "seat", false],
  ["all zones of the view at 0", { effectName: "abs", activeZones: [z("seatFrontLeft", 0), z("seatMiddleLeft", 0)] }, "seat", false],
  ["one zone of the view above 0", { effectName: "abs", activeZones: [z("seatFrontLeft", 0), z("seatMiddleLeft", 0.01)] }, "seat", true],
])("on in a view: %s", (_name, effect, view, on) => expect(isOnInView(effect, view)).toBe(on));

describe("tuning", () => {
  test("a slider value v becomes v / 100 in place, a missing zone is appended", () => {
    const effect = switchEffect(undefined, "abs", "seat", true);
    tuneZone(effect, "seat", "topRight", 33);
    tuneZone(effect, "back", "topLeft", 7);
    expect(effect.activeZones).toEqual([z("seatFrontLeft", 0.5), z("seatFrontRight", 0.33), z("seatMiddleLeft", 0), z("seatMiddleRight", 0), z("backrestMiddleLeft", 0.07)]);
  });
  test("tuning the view's last loud zone to 0 turns the effect off in that view", () => {
    const effect = switchEffect(undefined, "abs", "seat", true);
    tuneZone(effect, "seat", "topLeft", 0);
    expect(isOnInView(effect, "seat")).toBe(true);
    tuneZone(effect, "seat", "topRight", 0);
    expect(isOnInView(effect, "seat")).toBe(false);
  });
});

describe("reset", () => {
  const saved: UiEffect = { effectName: "abs", activeZones: [z("seatFrontLeft", 0.4), z("backrestBottomLeft", 0.6)], relativeGain: 1 };
  test("the zones of both views take the saved ones; gain and customizations stay edited", () => {
    const edited: UiEffect = {
      effectName: "abs",
      activeZones: [z("seatFrontLeft", 0.9), z("backrestBottomLeft", 0.1), z("seatMiddleLeft", 0.3)],
      relativeGain: 0.5,
      customizations: { gain: 2 },
    };
    const reset = resetZones(edited, saved);
    expect(reset).toEqual({ ...edited, activeZones: saved.activeZones });
    // A copy: tuning the reset entry leaves the saved preset alone.
    tuneZone(reset, "seat", "topLeft", 10);
    expect(saved.activeZones[0]).toEqual(z("seatFrontLeft", 0.4));
  });
  test("an effect the saved preset lacks is left as it is", () => {
    const edited = switchEffect(undefined, "engine", "seat", true);
    expect(resetZones(edited, undefined)).toBe(edited);
  });
});

test("save order: the preset's effects in their order, then those first switched on, in that order", () => {
  const savedEffects: UiEffect[] = [
    { effectName: "roadFeel", activeZones: [] },
    { effectName: "abs", activeZones: [z("seatFrontLeft", 0.5)] },
  ];
  let state = r.effectEditReducer(r.initialEffectEdit, { type: "PROFILE_EFFECTS", payload: savedEffects });
  for (const name of ["wheelSlip", "abs", "engine"]) {
    state = r.effectEditReducer(state, { type: "putEditEffect", payload: switchEffect(state.editState[name], name, "seat", true) });
  }
  expect(effectsForSave(savedEffects, state.editState).map((effect) => effect.effectName)).toEqual(["roadFeel", "abs", "wheelSlip", "engine"]);
  expect(state.effectMap.abs.activeZones).toEqual([z("seatFrontLeft", 0.5)]);
});
