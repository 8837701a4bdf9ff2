// The value the intensity box reports on Enter: the typed number kept within 0..100; a box left empty
// or holding no number reports the current value.
export function clampIntensity(typed: string, current: number): number {
  const value = Number(typed);
  if (typed.trim() === "" || !Number.isFinite(value)) return current;
  return Math.min(100, Math.max(0, value));
}
