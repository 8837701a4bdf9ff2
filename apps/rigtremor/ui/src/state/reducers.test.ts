import { describe, expect, test } from "vitest";
import * as r from "./reducers";
import type { UiEffect } from "../bridge/types";

describe("holders' actions return new states", () => {
  test.each([
    ["CONNECTION_STATUS", r.connectionReducer, r.initialConnection, { type: "CONNECTION_STATUS", payload: true }, { isConnected: true }],
    ["UPDATE_ONBOARDING_STEP", r.onBoardingReducer, r.initialOnBoarding, { type: "UPDATE_ONBOARDING_STEP", payload: 4 }, { currentStep: 4 }],
    ["SET_PLAYBACK_EFFECT_NAME", r.playbackReducer, r.initialPlayback, { type: "SET_PLAYBACK_EFFECT_NAME", payload: "abs" }, { playbackEffectName: "abs" }],
    ["INITIAL_INTENSITY merges both", r.intensityReducer, r.initialIntensity,
      { type: "INITIAL_INTENSITY", payload: { seatIntensity: 80, backIntensity: 60 } },
      { seatIntensity: 80, backIntensity: 60, isSeatActive: false, isBackActive: false }],
    ["SEAT_INTENSITY keeps the back", r.intensityReducer, { ...r.initialIntensity, backIntensity: 30 },
      { type: "SEAT_INTENSITY", payload: { seatIntensity: 55, isSeatActive: true } },
      { seatIntensity: 55, backIntensity: 30, isSeatActive: true, isBackActive: false }],
    ["BACK_INTENSITY keeps the seat", r.intensityReducer, { ...r.initialIntensity, seatIntensity: 20 },
      { type: "BACK_INTENSITY", payload: { backIntensity: 90, isBackActive: true } },
      { seatIntensity: 20, backIntensity: 90, isSeatActive: false, isBackActive: true }],
    ["CHECK_UPDATE", r.appUpdateReducer, r.initialAppUpdate,
      { type: "CHECK_UPDATE", payload: { available: true, version: "1.0.0", currentVersion: "0.10.2" } },
      { update: { available: true, version: "1.0.0", currentVersion: "0.10.2" }, showUpdatingProgress: false, isAutoUpdateChecked: false }],
    ["SHOW_UPDATING_PROGRESS", r.appUpdateReducer, r.initialAppUpdate, { type: "SHOW_UPDATING_PROGRESS", payload: true },
      { update: null, showUpdatingProgress: true, isAutoUpdateChecked: false }],
    ["IS_AUTO_UPDATE_CHECKED", r.appUpdateReducer, r.initialAppUpdate, { type: "IS_AUTO_UPDATE_CHECKED", payload: true },
      { update: null, showUpdatingProgress: false, isAutoUpdateChecked: true }],
    ["SET_PROFILE_LIST", r.profileListReducer, r.initialProfileList, { type: "SET_PROFILE_LIST", payload: [] }, { profileList: [] }],
  ] as [string, (s: any, a: any) => any, any, any, any][])("%s", (_name, reducer, before, action, after) => {
    const frozen = Object.freeze(structuredClone(before));
    const next = reducer(frozen, action);
    expect(next).toEqual(after);
    expect(next).not.toBe(frozen);
  });

  test("SET_EFFECTS_PAGE_IMAGE sets one flag and counts repeats", () => {
    let state = r.effectsPageReducer(r.initialEffectsPage, { type: "SET_EFFECTS_PAGE_IMAGE", payload: "seatTab" });
    state = r.effectsPageReducer(state, { type: "SET_EFFECTS_PAGE_IMAGE", payload: "effectSeat" });
    expect(state).toMatchObject({ effectSeat: true, seatTab: false, backTab: false, effectBack: false });
    const again = r.effectsPageReducer(state, { type: "SET_EFFECTS_PAGE_IMAGE", payload: "effectSeat" });
    expect(again.generation).toBe(state.generation + 1);
  });
});

describe("running-game poll answers", () => {
  const poll = (state: r.GameIDState, answer: string | undefined) => r.gameIDReducer(state, { type: "POLL_ANSWER", payload: answer });
  test("a new game shows its card once; a closed card stays closed while the game runs", () => {
    let state = poll(r.initialGameID, "ACC");
    expect(state).toEqual({ gameId: "ACC", showPopup: true });
    state = r.gameIDReducer(state, { type: "setShowPopup", payload: false });
    expect(poll(state, "ACC")).toEqual({ gameId: "ACC", showPopup: false });
  });
  test("a change of game shows the card again; no game hides it", () => {
    const acc = r.gameIDReducer(poll(r.initialGameID, "ACC"), { type: "setShowPopup", payload: false });
    expect(poll(acc, "iRacing")).toEqual({ gameId: "iRacing", showPopup: true });
    expect(poll(poll(r.initialGameID, "ACC"), undefined)).toEqual({ gameId: undefined, showPopup: false });
  });
});

describe("ProfileState", () => {
  const preset = { ...r.emptyProfile(), profileName: "Wet Spa", version: 2 };
  test("saved built-in set: active, no preset stored (the card shows its pseudo-profile)", () => {
    const state = r.profileReducer(r.initialProfile, { type: "SETTINGS_LOADED", payload: { effectSetName: r.COMPETITIVE, gameId: undefined } });
    expect(state.activeEffectSet).toBe(r.COMPETITIVE);
    expect(state.profile).toEqual(r.emptyProfile());
    expect(r.activeProfile(state, undefined)).toEqual({ profileName: "Competitive", version: 1, author: "Powered by Tarvik!", isFavourite: false, game: "ACC", tags: [], effectSets: [] });
    expect(r.activeProfile(state, "iRacing").game).toBe("iRacing");
    expect(r.effectSetToApply(state)).toBe(r.COMPETITIVE);
    // Choosing Custom then names no preset (not the pseudo-profile's "Competitive").
    expect(r.effectSetToApply(r.profileReducer(state, { type: "setActiveEffectSet", payload: r.CUSTOM }))).toBe("");
  });
  test("saved preset: Custom, applied by the stored preset's name once a page stores it", () => {
    let state = r.profileReducer(r.initialProfile, { type: "SETTINGS_LOADED", payload: { effectSetName: "Wet Spa", gameId: "ACC" } });
    expect(state.activeEffectSet).toBe(r.CUSTOM);
    expect(state.profile).toEqual(r.emptyProfile());
    expect(state.savedEffectSetName).toBe("Wet Spa");
    expect(r.effectSetToApply(state)).toBe("");
    expect(r.profileReducer(state, { type: "setActiveEffectSet", payload: r.CUSTOM }).savedEffectSetName).toBe("");
    state = r.profileReducer(state, { type: "SET_PROFILE", payload: preset });
    expect(r.activeProfile(state, undefined)).toBe(preset);
    expect(r.effectSetToApply(state)).toBe("Wet Spa");
  });
  test("choosing a built-in set resets the stored profile", () => {
    const custom = r.profileReducer({ ...r.initialProfile, activeEffectSet: r.CUSTOM }, { type: "SET_PROFILE", payload: preset });
    const state = r.profileReducer(custom, { type: "setActiveEffectSet", payload: r.IMMERSIVE });
    expect(state.profile).toEqual(r.emptyProfile());
    expect(r.activeProfile(state, undefined).profileName).toBe("Immersive");
  });
  test.each([
    [r.IMMERSIVE, true],
    [r.COMPETITIVE, true],
    [r.CUSTOM, false],
    ["Immersive", false],
    ["INTERNAL:OTHER", false],
  ])("isInternalEffectSet(%s) is %s", (name, expected) => expect(r.isInternalEffectSet(name)).toBe(expected));
});

describe("EffectEditState", () => {
  const effects: UiEffect[] = [
    { effectName: "abs", activeZones: [{ zoneName: "seatFrontLeft", amplitude: 0.5 }, { zoneName: "backrestBottomRight", amplitude: 0.25 }] },
    { effectName: "engine", activeZones: [{ zoneName: "seatMiddleRight", amplitude: 0 }] },
  ];
  const loaded = r.effectEditReducer(r.initialEffectEdit, { type: "PROFILE_EFFECTS", payload: effects });

  test("setEditProp changes a copy; reset restores the stored effects", () => {
    const edited = r.effectEditReducer(loaded, {
      type: "setEditProp",
      payload: { effectName: "abs", updater: (e) => ((e.activeZones[0].amplitude = 1), e) },
    });
    expect(edited.editState.abs.activeZones[0].amplitude).toBe(1);
    expect(loaded.effectMap.abs.activeZones[0].amplitude).toBe(0.5);
    expect(effects[0].activeZones[0].amplitude).toBe(0.5);
    expect(r.effectEditReducer(edited, { type: "reset" }).editState).toEqual(loaded.effectMap);
  });

  // Quadrant intensities: amplitude x 100 of the quadrant's zone in that view, 0 when missing.
  test.each([
    ["seat", "abs", "topLeft", 50],
    ["back", "abs", "middleRight", 25],
    ["back", "abs", "topLeft", 0],
    ["seat", "engine", "middleRight", 0],
    ["seat", "wheelSlip", "topLeft", 0],
  ] as const)("%s view, %s at %s: %d", (view, effect, quadrant, expected) => {
    expect(r.intenensityWithView(loaded.editState, view)(effect, quadrant)).toBe(expected);
  });
});
