// The edits of the effects pages as pure functions on `UiEffect` records: switching an effect on or
// off in one view, tuning one zone, and resetting an effect's zones to the saved preset.
import type { ActiveZones, UiEffect } from "../../bridge/types";
import { QUADRANT_ZONES, type Quadrant, type View } from "../../tables/zones";

export const EFFECTS = [
  { name: "gearShift", label: "Gearshift" },
  { name: "engine", label: "Engine" },
  { name: "abs", label: "ABS" },
  { name: "wheelSlip", label: "Wheelslip" },
  { name: "roadFeel", label: "Road Feel" },
] as const;

export const effectLabel = (name: string) => EFFECTS.find((effect) => effect.name === name)?.label;

export const VIEW_ZONES: Record<View, string[]> = {
  seat: ["seatFrontLeft", "seatFrontRight", "seatMiddleLeft", "seatMiddleRight"],
  back: ["backrestMiddleLeft", "backrestMiddleRight", "backrestBottomLeft", "backrestBottomRight"],
};

export const asView = (view: string | undefined): View => (view === "back" ? "back" : "seat");

// The zones an effect starts with when it is switched on in a view: the 0.5 pair first. Wheel slip
// is felt at the middle of the seat and high on the backrest, the other effects the other way round.
export function defaultZones(effectName: string, view: View): ActiveZones[] {
  const [a, b, c, d] = VIEW_ZONES[view];
  const backFirst = view === "back";
  // seat: front pair, middle pair; back: bottom pair, middle pair (as listed in VIEW_ZONES order).
  const [pairA, pairB] = backFirst ? [[c, d], [a, b]] : [[a, b], [c, d]];
  const [loud, quiet] = effectName === "wheelSlip" ? [pairB, pairA] : [pairA, pairB];
  return [
    ...loud.map((zoneName) => ({ zoneName, amplitude: 0.5 })),
    ...quiet.map((zoneName) => ({ zoneName, amplitude: 0 })),
  ];
}

// Existing zones keep their places, one entry per name (the last amplitude at the first place); an
// update of an existing zone takes the update's amplitude; the other updates are appended in order.
export function mergeZones(existing: ActiveZones[], updates: ActiveZones[]): ActiveZones[] {
  const result: ActiveZones[] = [];
  const index = new Map<string, number>();
  for (const zone of existing) {
    const at = index.get(zone.zoneName);
    if (at === undefined) {
      index.set(zone.zoneName, result.length);
      result.push({ ...zone });
    } else {
      result[at] = { ...result[at], amplitude: zone.amplitude };
    }
  }
  for (const zone of updates) {
    const at = index.get(zone.zoneName);
    if (at === undefined) {
      index.set(zone.zoneName, result.length);
      result.push({ ...zone });
    } else {
      result[at] = { ...result[at], amplitude: zone.amplitude };
    }
  }
  return result;
}

// On in a view: at least one of the view's zones above 0.
export function isOnInView(effect: UiEffect | undefined, view: View): boolean {
  if (!effect) return false;
  return effect.activeZones.some((zone) => VIEW_ZONES[view].includes(zone.zoneName) && zone.amplitude > 0);
}

// Switching on or off touches only the view's zones (the other view's stay as they are) and sets
// the relative gain to 1; the customizations are kept.
export function switchEffect(effect: UiEffect | undefined, effectName: string, view: View, on: boolean): UiEffect {
  const copy: UiEffect = effect ? structuredClone(effect) : { effectName, activeZones: [] };
  const updates = on ? defaultZones(effectName, view) : VIEW_ZONES[view].map((zoneName) => ({ zoneName, amplitude: 0 }));
  return {
    ...copy,
    effectName,
    activeZones: mergeZones(copy.activeZones ?? [], updates),
    relativeGain: 1,
  };
}

// Tuning: a quadrant's slider value v (0..100) becomes the amplitude v / 100 of its zone.
export function tuneZone(effect: UiEffect, view: View, quadrant: Quadrant, value: number): UiEffect {
  const zoneName = QUADRANT_ZONES[view][quadrant];
  const amplitude = value / 100;
  const zone = effect.activeZones.find((z) => z.zoneName === zoneName);
  if (zone) zone.amplitude = amplitude;
  else effect.activeZones.push({ zoneName, amplitude });
  return effect;
}

// Reset: the effect's zones, of both views, take the saved ones; the relative gain and the
// customizations stay as edited. An effect the saved preset lacks stays as it is.
export function resetZones(edited: UiEffect, saved: UiEffect | undefined): UiEffect {
  if (!saved) return edited;
  return { ...edited, activeZones: structuredClone(saved.activeZones) };
}

// The preset's effects for saving: the saved order first, then the effects added by switching in the
// order they were first switched.
export function effectsForSave(saved: UiEffect[], editState: Record<string, UiEffect>): UiEffect[] {
  const names = [...saved.map((effect) => effect.effectName), ...Object.keys(editState)];
  return [...new Set(names)].filter((name) => editState[name]).map((name) => editState[name]);
}
