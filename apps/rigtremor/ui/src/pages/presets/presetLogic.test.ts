import { describe, expect, test } from "vitest";
import type { ProfileV2 } from "../../bridge/types";
import { clampIntensity } from "../../components/intensity";
import { filterPresets, presetGames, tagKey, validatePreset, withEffectSet } from "./presetLogic";

const preset = (profileName: string, more: Partial<ProfileV2> = {}): ProfileV2 => ({
  profileName,
  version: 2,
  author: "Ana",
  game: "AC",
  tags: [],
  isFavourite: false,
  effectSets: [],
  ...more,
});

describe("validation: the first failing check names the message", () => {
  test.each([
    ["My Preset 2", "Bo", "ACC", null],
    ["Wet-Spa", "Bo", "ACC", "validTitle"],
    ["Müller", "Bo", "ACC", "validTitle"],
    ["Go!", "", "", "validTitle"],
    ["   ", "Bo", "ACC", "title"],
    ["", "", "", "title"],
    ["Immersive ", "Bo", "ACC", "invalidTitle"],
    [" Competitive", "Bo", "ACC", "invalidTitle"],
    ["immersive", "Bo", "ACC", null],
    ["settings", "Bo", "ACC", "validTitle"],
    ["Settings", "Bo", "ACC", "validTitle"],
    ["my settings", "Bo", "ACC", "validTitle"],
    ["My Settings", "Bo", "ACC", null],
    ["Spa", "   ", "ACC", "author"],
    ["Spa", "Bo", "", "game"],
  ])("title %j, author %j, game %j: %s", (profileName, author, game, expected) => {
    expect(validatePreset({ profileName, author, game })).toBe(expected);
  });
});

describe("Custom list filter", () => {
  const list = [
    preset("Wet Spa", { game: "ACC", tags: ["rain"], isFavourite: true }),
    preset("Monza Dry", { author: "Carla Jones", game: "iRacing" }),
    preset("INTERNAL:IMMERSIVE"),
    preset("Nordschleife", { game: "ACC", tags: ["long lap"] }),
    preset("INTERNAL:COMPETITIVE", { isFavourite: true }),
  ];
  const names = (found: ProfileV2[]) => found.map((p) => p.profileName);
  test.each([
    ["", false, ["Wet Spa", "Monza Dry", "Nordschleife"]],
    ["", true, ["Wet Spa"]],
    ["acc", false, ["Wet Spa", "Nordschleife"]],
    ["ACC", true, ["Wet Spa"]],
    ["RAIN", false, ["Wet Spa"]],
    ["jones", false, ["Monza Dry"]],
    ["monza", false, ["Monza Dry"]],
    [" ", false, ["Wet Spa", "Monza Dry", "Nordschleife"]],
    ["internal", false, []],
    ["zzz", false, []],
  ])("search %j, favourites only %s", (search, favouritesOnly, expected) => {
    expect(names(filterPresets(list, search, favouritesOnly))).toEqual(expected);
  });
  test("a search of spaces finds titles, authors and tags holding a space", () => {
    const spaceless = [preset("Spa", { author: "Bo", tags: ["x"] }), preset("A", { author: "Bo", tags: ["long lap"] })];
    expect(names(filterPresets(spaceless, " ", false))).toEqual(["A"]);
  });
});

test("games of the form: plain character order, iRacing last", () => {
  expect(presetGames()).toEqual(["AC", "ACC", "ACEVO", "ACRally", "AMS2", "F1 24", "F1 25", "LMU", "PMR", "R3E", "iRacing"]);
});

describe("tag keys", () => {
  const ten = Array.from({ length: 10 }, (_, i) => `t${i}`);
  test.each([
    [" ", "a", [], { prevent: true, text: "", tags: ["a"] }],
    ["Enter", " b ", ["a"], { prevent: true, text: "", tags: ["a", "b"] }],
    [" ", "  ", ["a"], { prevent: true, text: "  ", tags: ["a"] }],
    ["Enter", "a", ["a"], { prevent: true, text: "", tags: ["a", "a"] }],
    ["Backspace", "", ["a", "b"], { prevent: true, text: "", tags: ["a"] }],
    ["Backspace", "x", ["a"], { prevent: false, text: "x", tags: ["a"] }],
    ["x", "", [], { prevent: false, text: "", tags: [] }],
    [" ", "k", ten, { prevent: false, text: "k", tags: ten }],
  ])("%j with text %j and tags %j", (key, text, tags, expected) => {
    expect(tagKey(key, text, tags)).toEqual(expected);
  });
});

test.each([
  ["150", 40, 100],
  ["-3", 40, 0],
  ["55.5", 40, 55.5],
  ["", 40, 40],
  ["abc", 40, 40],
  ["0", 40, 0],
])("intensity box: %j typed over %d reports %d", (typed, current, expected) => {
  expect(clampIntensity(typed, current)).toBe(expected);
});

test("stored settings keep their other fields", () => {
  const stored = { effectSetName: "INTERNAL:IMMERSIVE", gain: { seat: 80, backrest: 80 }, trayAppEnabled: true, extra: 1 };
  expect(withEffectSet(stored, "Wet Spa", { seat: 10, backrest: 20 })).toEqual({
    effectSetName: "Wet Spa",
    gain: { seat: 10, backrest: 20 },
    trayAppEnabled: true,
    extra: 1,
  });
});
