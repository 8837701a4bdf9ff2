// The graph page's event names, labels and series.
export const GRAPH_EVENT_PREFIX = "effect_oscillator_settings_";

export const GRAPH_EVENTS = [
  "abs",
  "engine",
  "gearShift",
  "wheel_slip_front_left",
  "wheel_slip_front_right",
  "wheel_slip_rear_left",
  "wheel_slip_rear_right",
  "road_feel_front_rear_front",
  "road_feel_front_rear_rear",
].map((suffix) => GRAPH_EVENT_PREFIX + suffix);

// Tested in this order, by substring; the first that matches names the chart.
const LABELS: [string, string][] = [
  ["abs", "ABS"],
  ["wheel_slip_front_right", "Wheel Slip Front Right"],
  ["wheel_slip_rear_right", "Wheel Slip Rear Right"],
  ["wheel_slip_front_left", "Wheel Slip Front Left"],
  ["wheel_slip_rear_left", "Wheel Slip Rear Left"],
  ["gearShift", "Gear Shift"],
  ["engine", "Engine"],
  ["road_feel_front_rear_front", "Road Feel Front/Rear Front"],
  ["road_feel_front_rear_rear", "Road Feel Front/Rear Rear"],
];

export function graphLabel(name: string): string {
  return LABELS.find(([part]) => name.includes(part))?.[1] ?? name;
}

export const checkedAtFirst = (name: string) => name.includes("wheel");

export const MAX_POINTS = 1000;

// Receive times (ms since 1970) and values, in parallel.
export interface Series {
  times: number[];
  values: number[];
}

// Appends one point and drops the oldest beyond MAX_POINTS.
export function appendPoint(series: Series, time: number, value: number): void {
  series.times.push(time);
  series.values.push(value);
  const excess = series.times.length - MAX_POINTS;
  if (excess > 0) {
    series.times.splice(0, excess);
    series.values.splice(0, excess);
  }
}

// The value of an event payload: `current.gain` when it is a number.
export function payloadGain(payload: unknown): number | undefined {
  const current = (payload as { current?: { gain?: unknown } } | null)?.current;
  const gain = current?.gain;
  return typeof gain === "number" && Number.isFinite(gain) ? gain : undefined;
}
