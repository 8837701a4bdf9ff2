// The choice of the full-window background by path; the first matching row wins.
export type BackgroundKind =
  | "effectsView"
  | "tuneEffectSeat"
  | "tuneEffectBack"
  | "backgroundLogo"
  | "home"
  | "onboardingVideo"
  | "zoneTesting"
  | "chair";

export function chooseBackground(path: string, currentStep: number): BackgroundKind {
  if (path === "/effects/seat/" || path === "/effects/back/") return "effectsView";
  if (path.includes("/effects/tune-effect/")) {
    return path.includes("/effects/tune-effect/seat/") ? "tuneEffectSeat" : "tuneEffectBack";
  }
  if (path.includes("/settings") || path.includes("/support")) return "backgroundLogo";
  if (path === "/") return "home";
  if (path === "/on-boarding/" && currentStep === 1) return "onboardingVideo";
  if (path === "/zone-testing/") return "zoneTesting";
  return "chair";
}

// A fresh address of an animation, so that it starts again from its first frame.
export function restartAddress(path: string, random: () => number = Math.random): string {
  return `${path}?t=${random().toString(36).slice(2)}`;
}
