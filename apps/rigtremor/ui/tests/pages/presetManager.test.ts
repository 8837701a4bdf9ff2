// The preset manager in Chromium against the mock core: messages, saving in each mode, the effects of
// a derived preset, import and the tag field.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { callsOf, choose, chosen, emit, origin, respond, session, settle, usePages } from "./harness";

usePages();

const ABS = [{ effectName: "abs", activeZones: [{ zoneName: "seatFrontLeft", amplitude: 0.5 }], relativeGain: 1 }];
const WET = { profileName: "Wet Spa", version: 2, author: "Ana", game: "ACC", tags: ["rain"], isFavourite: true, effectSets: ABS };

const title = (page: Page) => page.getByRole("textbox", { name: "Title", exact: true });
const author = (page: Page) => page.getByRole("textbox", { name: "Author", exact: true });
const tag = (page: Page) => page.getByRole("textbox", { name: "Tag", exact: true });
const message = (page: Page) => page.getByRole("alert");
const save = (page: Page) => page.getByRole("button", { name: "Save" }).click();

// Opens the home page with `settings` naming the current preset, then the preset manager from it.
async function openManager(button: "create" | "Edit" | "Based on", responses: Record<string, unknown> = {}) {
  const opened = await session.open({ responses });
  const { page } = opened;
  await page.goto(`${origin}/`);
  await page.getByRole("heading", { name: "General Setup" }).waitFor();
  await page.getByRole("button", { name: button, exact: true }).click();
  await page.getByRole("heading", { name: button === "create" ? "New Preset" : "Edit Preset" }).waitFor();
  return opened;
}

test("new: messages in order, then save_profile with the form, a reload and the home page", async () => {
  const { page, close } = await openManager("create");
  const preview = page.getByTestId("preview");
  expect(await preview.textContent()).toBe("PreviewTitleAuthor");
  for (const [typed, heading, text] of [
    ["", "Title is Required", "Please provide title."],
    ["Wet-Spa", "Please provide a valid title", "Title cannot contain special characters like @, #, $, %, &, etc."],
    ["Immersive ", "Invalid Title", "Title Immersive or Competitive is not allowed."],
    ["settings", "Please provide a valid title", ""],
    ["My Preset 2", "Author is Required", "Please provide author's name."],
  ]) {
    await title(page).fill(typed);
    await save(page);
    await message(page).getByRole("heading", { name: heading }).waitFor();
    expect(await message(page).textContent()).toContain(text);
  }
  await author(page).fill("   ");
  await save(page);
  await message(page).getByRole("heading", { name: "Author is Required" }).waitFor();
  await author(page).fill("Bo");
  await save(page);
  await message(page).getByRole("heading", { name: "Game is Required" }).waitFor();
  await message(page).getByRole("button", { name: "Close" }).click();
  expect(await message(page).count()).toBe(0);

  // The limits of the inputs.
  await author(page).fill("x".repeat(30));
  expect(await author(page).inputValue()).toHaveLength(25);
  await author(page).fill("Bo");
  // The list holds the games only: the placeholder is no item.
  await page.getByRole("combobox", { name: "Game" }).click();
  expect(await page.getByRole("listbox", { name: "Game" }).getByRole("option").allTextContents()).toEqual([
    "Assetto Corsa", "Assetto Corsa Competizione", "Assetto Corsa EVO EA", "Assetto Corsa Rally Preview", "Automobilista 2",
    "F1 24", "F1 25", "Le Mans Ultimate", "Project Motor Racing", "RaceRoom Racing Experience", "iRacing",
  ]);
  await page.keyboard.press("Escape");
  await choose(page, "Game", "LMU");
  expect(await preview.textContent()).toBe("PreviewLMU My Preset 2Bo");
  expect(await callsOf(page, "save_profile")).toEqual([]);
  await tag(page).fill("night");
  await page.keyboard.press("Enter");
  await tag(page).fill("left over");

  const from = await page.evaluate(() => (window as any).__mockCore.calls.length);
  await save(page);
  await page.waitForURL(`${origin}/`);
  const calls = (await page.evaluate((from) => (window as any).__mockCore.calls.slice(from), from)) as { name: string; args: any }[];
  expect(calls.filter((c) => ["save_profile", "load_profiles"].includes(c.name)).slice(0, 2)).toEqual([
    { name: "save_profile", args: { profile: { profileName: "My Preset 2", author: "Bo", game: "LMU", tags: ["night"], version: 2, isFavourite: false, effectSets: [] } } },
    { name: "load_profiles", args: {} },
  ]);
  await close();
});

describe("a refused save keeps the page and the form", () => {
  test.each([
    ["Title should always be unique", "Title already taken", "Please provide a different title name."],
    ["Permission denied (os error 13)", "Save failed", "The preset could not be saved. Please try again."],
  ])("%s shows %s", async (error, heading, text) => {
    const { page, close } = await openManager("create", { save_profile: { err: error } });
    await title(page).fill("Spa");
    await author(page).fill("Bo");
    await choose(page, "Game", "ACC");
    await save(page);
    await message(page).getByRole("heading", { name: heading }).waitFor();
    expect(await message(page).textContent()).toContain(text);
    // The core's own text goes to the log only.
    expect(await message(page).textContent()).not.toContain(error);
    expect(await callsOf(page, "load_profiles")).toHaveLength(2);
    expect(new URL(page.url()).pathname).toBe("/preset-manager/new/");
    expect(await title(page).inputValue()).toBe("Spa");
    await close();
  });
});

describe("basedOf", () => {
  test("a built-in base: its set is fetched at start and at every game change, typing is kept", async () => {
    const { page, close } = await openManager("Based on", { load_effect_settings: { ok: { effectSetName: "INTERNAL:COMPETITIVE", gain: { seat: 80, backrest: 80 } } } });
    expect(new URL(page.url()).search).toBe("?basedOf=Competitive");
    // The form starts empty; without a game the fetch fails and the list stays empty.
    await expect.poll(() => callsOf(page, "load_internal_effectsets")).toEqual([{ game: "", setType: "Competitive" }]);
    expect(await title(page).inputValue()).toBe("");

    await choose(page, "Game", "ACC");
    await expect.poll(() => callsOf(page, "load_internal_effectsets")).toHaveLength(2);
    expect((await callsOf(page, "load_internal_effectsets"))[1]).toEqual({ game: "ACC", setType: "Competitive" });

    // A slow answer: what is typed meanwhile stays, and an older answer never replaces a newer one.
    await respond(page, "load_internal_effectsets", { defer: true });
    await choose(page, "Game", "LMU");
    await choose(page, "Game", "R3E");
    await expect.poll(() => page.evaluate(() => (window as any).__mockCore.pendingCount("load_internal_effectsets"))).toBe(2);
    await title(page).fill("Night Race");
    await author(page).fill("Bo");
    await settle(page, "load_internal_effectsets", { ok: [{ effectName: "Competitive R3E", activeZones: [] }] }, 1);
    await settle(page, "load_internal_effectsets", { ok: [{ effectName: "Competitive LMU", activeZones: [] }] });
    await page.waitForTimeout(200);
    expect(await title(page).inputValue()).toBe("Night Race");

    await save(page);
    await page.waitForURL(`${origin}/`);
    expect(await callsOf(page, "save_profile")).toEqual([
      { profile: { profileName: "Night Race", version: 0, author: "Bo", isFavourite: false, game: "R3E", tags: [], effectSets: [{ effectName: "Competitive R3E", activeZones: [] }] } },
    ]);
    await close();
  });

  test("a user preset as base: its effects from load_profiles; keeping its title means Title already taken", async () => {
    const { page, close } = await openManager("Based on", {
      load_effect_settings: { ok: { effectSetName: "Wet Spa", gain: { seat: 80, backrest: 80 } } },
      load_profiles: { ok: [{ ...WET, effectSets: [] }] },
      save_profile: { err: "Title should always be unique" },
    });
    expect(new URL(page.url()).search).toBe("?basedOf=Wet%20Spa");
    expect(await title(page).inputValue()).toBe("Wet Spa");
    // The base's effects as the list holds them now.
    await respond(page, "load_profiles", { ok: [WET] });
    await choose(page, "Game", "AC");
    await save(page);
    await message(page).getByRole("heading", { name: "Title already taken" }).waitFor();
    expect((await callsOf(page, "save_profile")).at(-1)).toEqual({ profile: { ...WET, game: "AC" } });
    await close();
  });
});

describe("edit", () => {
  test("a changed title is refused before any check; a refused update keeps the page and the edits; a later one goes home", async () => {
    // The core's answer when the preset's file is gone (removed while the page was open).
    const refusal = "Please check the title you have entered";
    const { page, close } = await openManager("Edit", {
      load_effect_settings: { ok: { effectSetName: "Wet Spa", gain: { seat: 80, backrest: 80 } } },
      load_profiles: { ok: [WET] },
      update_profile: { err: refusal },
    });
    expect(await title(page).inputValue()).toBe("Wet Spa");
    expect(await page.getByRole("list", { name: "Tags" }).innerText()).toContain("RAIN");
    await title(page).fill("Wet-Spa2");
    await save(page);
    await message(page).getByRole("heading", { name: "Title cannot be changed" }).waitFor();
    expect(await message(page).textContent()).toContain("Please don't change the title during edit.");
    expect(await callsOf(page, "update_profile")).toEqual([]);

    await title(page).fill("Wet Spa");
    await author(page).fill("Carla");
    const panel = page.locator(".preset-manager-panel");
    const width = (await panel.boundingBox())!.width;
    const reloads = (await callsOf(page, "load_profiles")).length;
    await save(page);
    await message(page).getByRole("heading", { name: "Save failed" }).waitFor();
    expect(await message(page).textContent()).toContain("The preset could not be saved. Please try again.");
    // The core's own text goes to the log only.
    expect(await message(page).textContent()).not.toContain(refusal);
    expect(await callsOf(page, "update_profile")).toEqual([{ profile: { ...WET, author: "Carla" } }]);
    expect(new URL(page.url()).pathname).toBe("/preset-manager/edit/");
    expect(await author(page).inputValue()).toBe("Carla");
    expect((await panel.boundingBox())!.width).toBe(width);
    // Nothing reloaded: the list still holds the preset as stored.
    expect(await callsOf(page, "load_profiles")).toHaveLength(reloads);

    // Saved on the next try: the list is reloaded and the page goes home.
    await respond(page, "update_profile", { ok: null });
    await save(page);
    await page.waitForURL(`${origin}/`);
    expect(await callsOf(page, "update_profile")).toEqual([{ profile: { ...WET, author: "Carla" } }, { profile: { ...WET, author: "Carla" } }]);
    expect((await callsOf(page, "load_profiles")).length).toBeGreaterThan(reloads);
    await close();
  });
});

test("import: JSON Error shows the import message; a preset replaces the whole form and the message", async () => {
  const { page, close } = await openManager("Edit", {
    load_effect_settings: { ok: { effectSetName: "Wet Spa", gain: { seat: 80, backrest: 80 } } },
    load_profiles: { ok: [WET] },
  });
  await expect.poll(() => page.evaluate(() => (window as any).__mockCore.listenerCount("import_profile"))).toBe(1);
  await page.getByRole("button", { name: "Import File" }).click();
  await expect.poll(() => callsOf(page, "import_profile")).toEqual([{}]);
  await emit(page, "import_profile", "JSON Error");
  await message(page).getByRole("heading", { name: "Import failed" }).waitFor();
  expect(await message(page).textContent()).toContain(
    "You may have selected the wrong file type, or your file type may not be supported. Please try again.",
  );
  expect(await title(page).inputValue()).toBe("Wet Spa");

  const imported = { profileName: "Wet Spa", version: 3, author: "Someone Else", game: "iRacing", tags: ["a", "b"], isFavourite: false, effectSets: [{ effectName: "engine", activeZones: [] }] };
  await emit(page, "import_profile", imported);
  await expect.poll(() => author(page).inputValue()).toBe("Someone Else");
  expect(await chosen(page, "Game")).toBe("iRacing");
  // The failure was about the form the import replaced: its message goes.
  await expect.poll(() => message(page).count()).toBe(0);
  await save(page);
  await page.waitForURL(`${origin}/`);
  expect(await callsOf(page, "update_profile")).toEqual([{ profile: imported }]);
  // The listener goes with the page.
  await expect.poll(() => page.evaluate(() => (window as any).__mockCore.listenerCount("import_profile"))).toBe(0);
  await close();
});

test("tags: Space and Enter add, Backspace and the icons remove, ten at most", async () => {
  const { page, close } = await openManager("create");
  const chips = page.getByRole("list", { name: "Tags" }).getByRole("listitem");
  await tag(page).click();
  await page.keyboard.type("a b");
  await page.keyboard.press("Enter");
  expect(await chips.allTextContents()).toEqual(["a", "b"]);
  expect(await tag(page).inputValue()).toBe("");
  await page.keyboard.press("Backspace");
  expect(await chips.allTextContents()).toEqual(["a"]);
  await chips.first().hover();
  await page.getByRole("button", { name: "Remove tag a" }).click();
  expect(await chips.count()).toBe(0);

  await tag(page).click();
  await page.keyboard.type("1 2 3 4 5 6 7 8 9 10 ");
  expect(await chips.count()).toBe(10);
  expect(await tag(page).isDisabled()).toBe(true);
  await page.getByRole("button", { name: "Clear tags" }).click();
  expect(await chips.count()).toBe(0);
  expect(await tag(page).isDisabled()).toBe(false);
  await close();
});
