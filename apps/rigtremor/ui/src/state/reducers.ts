// The application-wide state holders' states and actions, as pure functions. Each action returns a
// new state; the React side (holders.tsx) only wires them to the tree.
import type { ProfileV2, UiEffect } from "../bridge/types";
import type { AppUpdate } from "../bridge/shell";
import { QUADRANT_ZONES, type Quadrant, type View } from "../tables/zones";

// ConnectionState
export interface ConnectionState {
  isConnected: boolean;
}
export type ConnectionAction = { type: "CONNECTION_STATUS"; payload: boolean };
export const initialConnection: ConnectionState = { isConnected: false };
export function connectionReducer(state: ConnectionState, action: ConnectionAction): ConnectionState {
  switch (action.type) {
    case "CONNECTION_STATUS":
      return { ...state, isConnected: action.payload };
  }
  return state;
}

// OnBoardingState
export interface OnBoardingState {
  currentStep: number;
}
export type OnBoardingAction = { type: "UPDATE_ONBOARDING_STEP"; payload: number };
export const initialOnBoarding: OnBoardingState = { currentStep: 1 };
export function onBoardingReducer(state: OnBoardingState, action: OnBoardingAction): OnBoardingState {
  switch (action.type) {
    case "UPDATE_ONBOARDING_STEP":
      return { ...state, currentStep: action.payload };
  }
  return state;
}

// EffectsPageState: one of four flags is set at a time. `generation` counts every action, so that
// setting the same flag again is still a change (the effects view restarts its animation on it).
export type EffectsPageImage = "effectBack" | "effectSeat" | "seatTab" | "backTab";
export interface EffectsPageState {
  effectBack: boolean;
  effectSeat: boolean;
  seatTab: boolean;
  backTab: boolean;
  generation: number;
}
export type EffectsPageAction = { type: "SET_EFFECTS_PAGE_IMAGE"; payload: EffectsPageImage };
export const initialEffectsPage: EffectsPageState = {
  effectBack: false,
  effectSeat: false,
  seatTab: false,
  backTab: false,
  generation: 0,
};
export function effectsPageReducer(state: EffectsPageState, action: EffectsPageAction): EffectsPageState {
  switch (action.type) {
    case "SET_EFFECTS_PAGE_IMAGE":
      return {
        effectBack: false,
        effectSeat: false,
        seatTab: false,
        backTab: false,
        [action.payload]: true,
        generation: state.generation + 1,
      };
  }
  return state;
}

// ProfileListState
export interface ProfileListState {
  profileList: ProfileV2[];
}
export type ProfileListAction = { type: "SET_PROFILE_LIST"; payload: ProfileV2[] };
export const initialProfileList: ProfileListState = { profileList: [] };
export function profileListReducer(state: ProfileListState, action: ProfileListAction): ProfileListState {
  switch (action.type) {
    case "SET_PROFILE_LIST":
      return { ...state, profileList: action.payload };
  }
  return state;
}

// GameIDState
export interface GameIDState {
  gameId: string | undefined;
  showPopup: boolean;
}
export type GameIDAction =
  | { type: "setGameId"; payload: string | undefined }
  | { type: "setShowPopup"; payload: boolean }
  | { type: "POLL_ANSWER"; payload: string | undefined };
export const initialGameID: GameIDState = { gameId: undefined, showPopup: false };
export function gameIDReducer(state: GameIDState, action: GameIDAction): GameIDState {
  switch (action.type) {
    case "setGameId":
      return { ...state, gameId: action.payload };
    case "setShowPopup":
      return { ...state, showPopup: action.payload };
    case "POLL_ANSWER": {
      // A new or changed game shows its card once; no game hides it. The same game keeps the card
      // as the user left it.
      let next = state;
      if (action.payload !== state.gameId) next = { ...next, gameId: action.payload, showPopup: true };
      if (action.payload === undefined) next = { ...next, showPopup: false };
      return next;
    }
  }
  return state;
}

// IntensityState
export interface IntensityState {
  seatIntensity: number;
  backIntensity: number;
  isSeatActive: boolean;
  isBackActive: boolean;
}
export type IntensityAction =
  | { type: "INITIAL_INTENSITY"; payload: { seatIntensity: number; backIntensity: number } }
  | { type: "SEAT_INTENSITY"; payload: { seatIntensity: number; isSeatActive: boolean } }
  | { type: "BACK_INTENSITY"; payload: { backIntensity: number; isBackActive: boolean } };
export const initialIntensity: IntensityState = {
  seatIntensity: 0,
  backIntensity: 0,
  isSeatActive: false,
  isBackActive: false,
};
export function intensityReducer(state: IntensityState, action: IntensityAction): IntensityState {
  switch (action.type) {
    case "INITIAL_INTENSITY":
    case "SEAT_INTENSITY":
    case "BACK_INTENSITY":
      return { ...state, ...action.payload };
  }
  return state;
}

// PlaybackState
export interface PlaybackState {
  playbackEffectName: string;
}
export type PlaybackAction = { type: "SET_PLAYBACK_EFFECT_NAME"; payload: string };
export const initialPlayback: PlaybackState = { playbackEffectName: "" };
export function playbackReducer(state: PlaybackState, action: PlaybackAction): PlaybackState {
  switch (action.type) {
    case "SET_PLAYBACK_EFFECT_NAME":
      return { ...state, playbackEffectName: action.payload };
  }
  return state;
}

// ProfileState
export const IMMERSIVE = "INTERNAL:IMMERSIVE";
export const COMPETITIVE = "INTERNAL:COMPETITIVE";
export const CUSTOM = "Custom";
export const INTERNAL_DISPLAY_NAMES: Record<string, string> = { [IMMERSIVE]: "Immersive", [COMPETITIVE]: "Competitive" };

export const isInternalEffectSet = (name: string) => name === IMMERSIVE || name === COMPETITIVE;

export const emptyProfile = (): ProfileV2 => ({
  profileName: "",
  version: 0,
  author: "",
  isFavourite: false,
  game: "",
  tags: [],
  effectSets: [],
});

export function internalPseudoProfile(name: string, gameId: string | undefined): ProfileV2 {
  return {
    profileName: INTERNAL_DISPLAY_NAMES[name] ?? name,
    version: 1,
    author: "Powered by Tarvik!",
    isFavourite: false,
    game: gameId ?? "ACC",
    tags: [],
    effectSets: [],
  };
}

export interface ProfileState {
  profile: ProfileV2;
  activeEffectSet: string;
  // The preset name the saved settings held when read ("Custom" active); a choice of the user clears
  // it. A window reloaded on an effects page takes its preset by it.
  savedEffectSetName: string;
}
export type ProfileAction =
  | { type: "SET_PROFILE"; payload: ProfileV2 }
  | { type: "setActiveEffectSet"; payload: string }
  | { type: "SETTINGS_LOADED"; payload: { effectSetName: string; gameId: string | undefined } };
export const initialProfile: ProfileState = {
  profile: emptyProfile(),
  activeEffectSet: IMMERSIVE,
  savedEffectSetName: "",
};
export function profileReducer(state: ProfileState, action: ProfileAction): ProfileState {
  switch (action.type) {
    case "SET_PROFILE":
      return { ...state, profile: action.payload };
    // A choice of the user replaces the saved settings' preset name.
    case "setActiveEffectSet":
      return isInternalEffectSet(action.payload)
        ? { ...state, activeEffectSet: action.payload, profile: emptyProfile(), savedEffectSetName: "" }
        : { ...state, activeEffectSet: action.payload, savedEffectSetName: "" };
    case "SETTINGS_LOADED": {
      const name = action.payload.effectSetName;
      // A built-in set keeps no stored profile (its card shows the derived pseudo-profile), so that
      // choosing Custom afterwards starts from no preset rather than from the pseudo-profile's name.
      if (isInternalEffectSet(name)) return { ...state, activeEffectSet: name, profile: emptyProfile() };
      return { ...state, activeEffectSet: CUSTOM, savedEffectSetName: name };
    }
  }
  return state;
}

export function activeProfile(state: ProfileState, gameId: string | undefined): ProfileV2 {
  return isInternalEffectSet(state.activeEffectSet)
    ? internalPseudoProfile(state.activeEffectSet, gameId)
    : state.profile;
}

// The name of the set to apply: the stored preset's while "Custom" is active (empty until a page
// stores one: the core then applies nothing), the built-in name otherwise.
export function effectSetToApply(state: ProfileState): string {
  return state.activeEffectSet === CUSTOM ? state.profile.profileName : state.activeEffectSet;
}

// EffectEditState
export type EffectMap = Record<string, UiEffect>;
export interface EffectEditState {
  effectMap: EffectMap;
  editState: EffectMap;
}
export type EffectEditAction =
  | { type: "PROFILE_EFFECTS"; payload: UiEffect[] }
  | { type: "setEditProp"; payload: { effectName: string; updater: (effect: UiEffect) => UiEffect } }
  | { type: "putEditEffect"; payload: UiEffect }
  | { type: "reset" };

const deepCopy = <T,>(value: T): T => structuredClone(value);

export function effectMapOf(effects: UiEffect[]): EffectMap {
  const map: EffectMap = {};
  for (const effect of effects) map[effect.effectName] = effect;
  return map;
}

export const initialEffectEdit: EffectEditState = { effectMap: {}, editState: {} };
export function effectEditReducer(state: EffectEditState, action: EffectEditAction): EffectEditState {
  switch (action.type) {
    case "PROFILE_EFFECTS": {
      const effectMap = effectMapOf(action.payload);
      return { effectMap, editState: deepCopy(effectMap) };
    }
    case "setEditProp": {
      const current = state.editState[action.payload.effectName];
      if (!current) return state;
      const updated = action.payload.updater(deepCopy(current));
      return { ...state, editState: { ...state.editState, [action.payload.effectName]: updated } };
    }
    case "putEditEffect": {
      // Also adds an effect the preset does not hold yet (switched on for the first time).
      const effect = deepCopy(action.payload);
      return { ...state, editState: { ...state.editState, [effect.effectName]: effect } };
    }
    case "reset":
      return { ...state, editState: deepCopy(state.effectMap) };
  }
  return state;
}

// The amplitude (x 100) of an effect's zone under a quadrant of the view; 0 when the effect, the zone
// or a non-zero amplitude is missing.
export function intenensityWithView(editState: EffectMap, view: View) {
  return (effectName: string, quadrant: Quadrant): number => {
    const effect = editState[effectName];
    if (!effect) return 0;
    const zone = effect.activeZones.find((z) => z.zoneName === QUADRANT_ZONES[view][quadrant]);
    if (!zone || !zone.amplitude) return 0;
    return zone.amplitude * 100;
  };
}

// AppUpdateState
export interface AppUpdateState {
  update: AppUpdate | null;
  showUpdatingProgress: boolean;
  isAutoUpdateChecked: boolean;
}
export type AppUpdateAction =
  | { type: "CHECK_UPDATE"; payload: AppUpdate | null }
  | { type: "SHOW_UPDATING_PROGRESS"; payload: boolean }
  | { type: "IS_AUTO_UPDATE_CHECKED"; payload: boolean };
export const initialAppUpdate: AppUpdateState = { update: null, showUpdatingProgress: false, isAutoUpdateChecked: false };
export function appUpdateReducer(state: AppUpdateState, action: AppUpdateAction): AppUpdateState {
  switch (action.type) {
    case "CHECK_UPDATE":
      return { ...state, update: action.payload };
    case "SHOW_UPDATING_PROGRESS":
      return { ...state, showUpdatingProgress: action.payload };
    case "IS_AUTO_UPDATE_CHECKED":
      return { ...state, isAutoUpdateChecked: action.payload };
  }
  return state;
}
