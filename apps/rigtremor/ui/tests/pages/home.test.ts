// The home page's presets and intensities in Chromium against the mock core: the exact commands of
// slider commits, the selector, the Custom list, favourite, delete and export.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { callsOf, choose, chosen, emit, origin, respond, session, usePages } from "./harness";

usePages();

const preset = (profileName: string, more: Record<string, unknown> = {}) => ({
  profileName,
  version: 2,
  author: "Ana",
  game: "ACC",
  tags: [],
  isFavourite: false,
  effectSets: [{ effectName: "abs", activeZones: [{ zoneName: "seatFrontLeft", amplitude: 0.5 }], relativeGain: 1 }],
  ...more,
});
const WET = preset("Wet Spa", { tags: ["rain"] });
const MONZA = preset("Monza Dry", { author: "Carla", game: "iRacing", isFavourite: true });
const settings = (effectSetName: string, seat = 80, backrest = 60) => ({
  ok: { effectSetName, gain: { seat, backrest }, trayAppEnabled: true },
});

// The calls of the named commands made after `mark` (a length of the call log), in order.
const PRESET_COMMANDS = [
  "load_effect_settings",
  "save_effect_settings",
  "set_current_effect_set",
  "update_profile",
  "delete_profile",
  "load_profiles",
  "download_profile",
  "open_folder",
];
const mark = (page: Page) => page.evaluate(() => (window as any).__mockCore.calls.length as number);
const since = async (page: Page, from: number, names = PRESET_COMMANDS) =>
  ((await page.evaluate((from) => (window as any).__mockCore.calls.slice(from), from)) as { name: string; args: any }[]).filter(
    (call) => names.includes(call.name),
  );

async function openHome(responses: Record<string, unknown> = {}) {
  const opened = await session.open({ responses });
  await opened.page.goto(`${origin}/`);
  await opened.page.getByRole("heading", { name: "General Setup" }).waitFor();
  return opened;
}
const card = (page: Page) => page.getByTestId("current-preset");

describe("intensity sliders", () => {
  const commitOf = (effectSetName: string, seat: number, backrest: number) => [
    { name: "load_effect_settings", args: {} },
    {
      name: "save_effect_settings",
      args: { effectsSettings: { effectSetName, gain: { seat, backrest }, trayAppEnabled: true } },
    },
    { name: "set_current_effect_set", args: { effectSetName, gain: { seat, backrest } } },
  ];

  test("Enter, Escape, keys and a drag each commit: settings first, then the set", async () => {
    const { page, close } = await openHome({ load_effect_settings: settings("INTERNAL:COMPETITIVE") });
    await expect.poll(() => page.getByTestId("Seat Intensity value").textContent()).toBe("80%");

    // Enter clamps the typed value to 100.
    let from = await mark(page);
    await page.getByTestId("Seat Intensity value").dblclick();
    await page.getByLabel("Seat Intensity value").fill("150");
    await page.getByLabel("Seat Intensity value").press("Enter");
    await expect.poll(() => since(page, from)).toEqual(commitOf("INTERNAL:COMPETITIVE", 100, 60));
    expect(await page.getByTestId("Seat Intensity value").textContent()).toBe("100%");

    // Escape reports the unchanged value: both commands again.
    from = await mark(page);
    await page.getByTestId("Back Intensity value").dblclick();
    await page.getByLabel("Back Intensity value").fill("5");
    await page.getByLabel("Back Intensity value").press("Escape");
    await expect.poll(() => since(page, from)).toEqual(commitOf("INTERNAL:COMPETITIVE", 100, 60));
    expect(await page.getByTestId("Back Intensity value").textContent()).toBe("60%");

    // Leaving the field reports nothing.
    from = await mark(page);
    await page.getByTestId("Back Intensity value").dblclick();
    await page.getByLabel("Back Intensity value").fill("7");
    await page.getByRole("heading", { name: "General Setup" }).click();
    await page.waitForTimeout(300);
    expect(await since(page, from)).toEqual([]);
    expect(await page.getByTestId("Back Intensity value").textContent()).toBe("60%");

    // A key moves the slider by one and commits on release.
    from = await mark(page);
    await page.getByRole("slider", { name: "Back Intensity" }).focus();
    await page.keyboard.press("ArrowLeft");
    await expect.poll(() => since(page, from)).toEqual(commitOf("INTERNAL:COMPETITIVE", 100, 59));

    // A drag sends nothing until the release, then one commit with the value shown.
    from = await mark(page);
    const box = (await page.getByRole("slider", { name: "Seat Intensity" }).boundingBox())!;
    await page.mouse.move(box.x + box.width * 0.2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.4, box.y + box.height / 2, { steps: 5 });
    await page.waitForTimeout(200);
    expect(await since(page, from)).toEqual([]);
    // The chair's seat animation shows while the slider is held.
    await page.locator("[data-background=home] img[src*=effect_bottom]").waitFor();
    await page.mouse.move(box.x + box.width * 0.3, box.y + 300, { steps: 3 });
    await page.mouse.up();
    const shown = Number((await page.getByTestId("Seat Intensity value").textContent())!.replace("%", ""));
    expect(shown).toBeGreaterThan(0);
    expect(shown).toBeLessThan(60);
    await expect.poll(() => since(page, from)).toEqual(commitOf("INTERNAL:COMPETITIVE", shown, 59));
    await close();
  });

  test("a failed settings read writes nothing; the set change is still sent", async () => {
    const { page, close } = await openHome();
    await respond(page, "load_effect_settings", { err: "boom" });
    const from = await mark(page);
    await page.getByTestId("Seat Intensity value").dblclick();
    await page.getByLabel("Seat Intensity value").fill("33");
    await page.getByLabel("Seat Intensity value").press("Enter");
    await expect.poll(() => since(page, from)).toEqual([
      { name: "load_effect_settings", args: {} },
      { name: "set_current_effect_set", args: { effectSetName: "INTERNAL:IMMERSIVE", gain: { seat: 33, backrest: 60 } } },
    ]);
    await close();
  });
});

test("selector: a built-in set is stored and applied; Custom stores nothing and its empty preset applies nothing", async () => {
  const { page, close } = await openHome({ load_effect_settings: settings("INTERNAL:IMMERSIVE"), load_profiles: { ok: [WET, MONZA] } });
  expect(await chosen(page, "Preset")).toBe("INTERNAL:IMMERSIVE");
  await expect.poll(() => card(page).textContent()).toContain("Immersive");
  expect(await card(page).textContent()).toContain("Powered by Tarvik!");
  for (const name of ["Edit", "Favourite", "Delete"]) expect(await page.getByRole("button", { name, exact: true }).isDisabled()).toBe(true);
  for (const name of ["adjust seat", "adjust back"]) expect(await page.getByRole("button", { name }).isDisabled()).toBe(true);

  let from = await mark(page);
  await choose(page, "Preset", "INTERNAL:COMPETITIVE");
  await expect.poll(async () => (await since(page, from)).map((c) => c.name).sort()).toEqual(
    ["load_effect_settings", "save_effect_settings", "set_current_effect_set"].sort(),
  );
  expect(await since(page, from, ["save_effect_settings", "set_current_effect_set"])).toEqual(
    expect.arrayContaining([
      { name: "save_effect_settings", args: { effectsSettings: { effectSetName: "INTERNAL:COMPETITIVE", gain: { seat: 80, backrest: 60 }, trayAppEnabled: true } } },
      { name: "set_current_effect_set", args: { effectSetName: "INTERNAL:COMPETITIVE", gain: { seat: 80, backrest: 60 } } },
    ]),
  );
  await expect.poll(() => card(page).textContent()).toContain("Competitive");

  from = await mark(page);
  await choose(page, "Preset", "Custom");
  const list = page.getByRole("list", { name: "Presets" });
  await list.getByRole("button").first().waitFor();
  expect(await list.getByRole("button").allTextContents()).toEqual(["ACCWet Spa", "iRacingMonza Dry"]);
  // The holder applies the stored preset, which is none yet: the core refuses the empty name.
  await page.waitForTimeout(300);
  expect(await since(page, from)).toEqual([
    { name: "set_current_effect_set", args: { effectSetName: "", gain: { seat: 80, backrest: 60 } } },
  ]);

  from = await mark(page);
  await list.getByRole("button", { name: /Monza Dry/ }).click();
  await expect.poll(async () => (await since(page, from)).length).toBe(3);
  expect(await since(page, from, ["save_effect_settings", "set_current_effect_set"])).toEqual(
    expect.arrayContaining([
      { name: "save_effect_settings", args: { effectsSettings: { effectSetName: "Monza Dry", gain: { seat: 80, backrest: 60 }, trayAppEnabled: true } } },
      { name: "set_current_effect_set", args: { effectSetName: "Monza Dry", gain: { seat: 80, backrest: 60 } } },
    ]),
  );
  await expect.poll(() => card(page).textContent()).toBe("Monza DryCarla");
  expect(await list.getByRole("button", { name: /Monza Dry/ }).getAttribute("aria-current")).toBe("true");
  expect(await page.getByRole("button", { name: "Edit" }).isDisabled()).toBe(false);

  // The search covers the game's short name; the star keeps favourites only.
  await page.getByRole("textbox", { name: "Search" }).fill("ACC");
  expect(await list.getByRole("button").allTextContents()).toEqual(["ACCWet Spa"]);
  await page.getByRole("button", { name: "Clear search" }).click();
  await page.getByRole("button", { name: "Favourites only" }).click();
  expect(await list.getByRole("button").allTextContents()).toEqual(["iRacingMonza Dry"]);
  await close();
});

test("favourite: the toggled copy is updated, then the list reloaded", async () => {
  const { page, close } = await openHome({ load_effect_settings: settings("Wet Spa"), load_profiles: { ok: [WET, MONZA] } });
  await expect.poll(() => card(page).textContent()).toBe("Wet SpaAna");
  expect(await chosen(page, "Preset")).toBe("Custom");
  const from = await mark(page);
  await respond(page, "load_profiles", { ok: [{ ...WET, isFavourite: true }, MONZA] });
  await page.getByRole("button", { name: "Favourite", exact: true }).click();
  await expect.poll(() => since(page, from)).toEqual([
    { name: "update_profile", args: { profile: { ...WET, isFavourite: true } } },
    { name: "load_profiles", args: {} },
    { name: "load_effect_settings", args: {} },
  ]);
  await expect.poll(() => page.getByRole("button", { name: "Favourite", exact: true }).getAttribute("aria-pressed")).toBe("true");
  await close();
});

describe("delete", () => {
  test("Cancel and the cross only close; Yes deletes, switches to Immersive and saves it", async () => {
    const { page, close } = await openHome({ load_effect_settings: settings("Wet Spa"), load_profiles: { ok: [WET, MONZA] } });
    await expect.poll(() => card(page).textContent()).toBe("Wet SpaAna");
    const dialog = page.locator(".red-card");
    const from = await mark(page);
    await page.getByRole("button", { name: "Delete" }).click();
    await dialog.getByRole("heading", { name: "Delete Preset" }).waitFor();
    expect(await dialog.textContent()).toContain("Are you sure you want to delete this preset?");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    expect(await dialog.count()).toBe(0);
    await page.getByRole("button", { name: "Delete" }).click();
    await dialog.getByRole("button", { name: "Close" }).click();
    expect(await dialog.count()).toBe(0);
    expect(await since(page, from)).toEqual([]);

    await respond(page, "load_profiles", { ok: [MONZA] });
    await page.getByRole("button", { name: "Delete" }).click();
    // The saved settings are read afresh when the list reloads: they name Immersive by then.
    await respond(page, "load_effect_settings", settings("INTERNAL:IMMERSIVE"));
    await dialog.getByRole("button", { name: "Yes" }).click();
    await expect.poll(async () => (await since(page, from)).length).toBe(6);
    const calls = await since(page, from);
    expect(calls[0]).toEqual({ name: "delete_profile", args: { profileName: "Wet Spa" } });
    expect(calls.slice(1, 5)).toEqual(
      expect.arrayContaining([
        { name: "load_effect_settings", args: {} },
        { name: "save_effect_settings", args: { effectsSettings: { effectSetName: "INTERNAL:IMMERSIVE", gain: { seat: 80, backrest: 60 }, trayAppEnabled: true } } },
        { name: "set_current_effect_set", args: { effectSetName: "INTERNAL:IMMERSIVE", gain: { seat: 80, backrest: 60 } } },
        { name: "load_profiles", args: {} },
      ]),
    );
    expect(calls.findIndex((c) => c.name === "save_effect_settings")).toBeLessThan(calls.findIndex((c) => c.name === "load_profiles"));
    expect(await dialog.count()).toBe(0);
    expect(await chosen(page, "Preset")).toBe("INTERNAL:IMMERSIVE");
    await expect.poll(() => card(page).textContent()).toContain("Immersive");
    await close();
  });

  test("a failed delete closes the card and reloads the list, and keeps the preset", async () => {
    const { page, close } = await openHome({
      load_effect_settings: settings("Wet Spa"),
      load_profiles: { ok: [WET] },
      delete_profile: { err: "Unable to delete the profile" },
    });
    await expect.poll(() => card(page).textContent()).toBe("Wet SpaAna");
    const from = await mark(page);
    await page.getByRole("button", { name: "Delete" }).click();
    await page.locator(".red-card").getByRole("button", { name: "Yes" }).click();
    await expect.poll(() => since(page, from)).toEqual([
      { name: "delete_profile", args: { profileName: "Wet Spa" } },
      { name: "load_profiles", args: {} },
      { name: "load_effect_settings", args: {} },
    ]);
    expect(await page.locator(".red-card").count()).toBe(0);
    expect(await chosen(page, "Preset")).toBe("Custom");
    expect(await card(page).textContent()).toBe("Wet SpaAna");
    await close();
  });
});

test("export: download_profile, the event opens the card, Go to folder calls open_folder", async () => {
  const { page, close } = await openHome({ get_game_id: { err: "No session info" } });
  await expect.poll(() => page.evaluate(() => (window as any).__mockCore.listenerCount("download_profile"))).toBe(1);
  await page.getByRole("button", { name: "Download" }).click();
  await expect.poll(() => callsOf(page, "download_profile")).toEqual([
    { profile: { profileName: "Immersive", version: 1, author: "Powered by Tarvik!", isFavourite: false, game: "ACC", tags: [], effectSets: [] } },
  ]);
  const popup = page.locator(".green-card");
  await emit(page, "download_profile", "");
  await page.waitForTimeout(200);
  expect(await popup.count()).toBe(0);

  await emit(page, "download_profile", "/home/driver/Documents/Immersive.json");
  await popup.getByRole("heading", { name: "Export successfull" }).waitFor();
  expect(await popup.textContent()).toContain("The preset was successfully exported to the folder");
  await popup.getByRole("button", { name: "Close" }).click();
  expect(await popup.count()).toBe(0);
  expect(await callsOf(page, "open_folder")).toEqual([]);

  await emit(page, "download_profile", "/home/driver/Documents/Immersive.json");
  await popup.getByRole("button", { name: "Go to folder" }).click();
  await expect.poll(() => callsOf(page, "open_folder")).toEqual([{ path: "/home/driver/Documents/Immersive.json" }]);
  expect(await popup.count()).toBe(0);

  // The listener goes with the page.
  await page.getByRole("button", { name: "Based on" }).click();
  await page.waitForURL(`${origin}/preset-manager/basedOf/?basedOf=Immersive`);
  await expect.poll(() => page.evaluate(() => (window as any).__mockCore.listenerCount("download_profile"))).toBe(0);
  await close();
});

test("the page is blank until the first settings read has ended; a failed read gives 0 %", async () => {
  const { page, close } = await session.open({ responses: { load_effect_settings: { defer: true } } });
  await page.goto(`${origin}/`);
  await page.getByTestId("connection-badge").waitFor();
  await page.waitForTimeout(300);
  expect(await page.getByRole("heading", { name: "General Setup" }).count()).toBe(0);
  // The state holder's read, the page's, and the page's again once the preset list has loaded.
  await expect.poll(() => page.evaluate(() => (window as any).__mockCore.pendingCount("load_effect_settings"))).toBe(3);
  for (let i = 0; i < 3; i++) await page.evaluate(() => (window as any).__mockCore.settle("load_effect_settings", { err: "nope" }));
  await page.getByRole("heading", { name: "General Setup" }).waitFor();
  expect(await page.getByTestId("Seat Intensity value").textContent()).toBe("0%");
  expect(await page.getByTestId("Back Intensity value").textContent()).toBe("0%");
  await close();
});

describe("no settings are stored without a set name", () => {
  // Every settings write the page made, by the name it carried.
  const namesStored = async (page: Page) =>
    (await since(page, 0, ["save_effect_settings"])).map((call) => call.args.effectsSettings.effectSetName);
  const commitSeat = async (page: Page, value: string) => {
    await page.getByTestId("Seat Intensity value").dblclick();
    await page.getByLabel("Seat Intensity value").fill(value);
    await page.getByLabel("Seat Intensity value").press("Enter");
  };
  const PRESET_ACTIONS = ["Edit", "Favourite", "Based on", "Download", "Delete", "adjust seat", "adjust back"];

  test("Custom before a preset is chosen: no preset action, and a slider commit keeps the stored set", async () => {
    const { page, close } = await openHome({ load_effect_settings: settings("INTERNAL:COMPETITIVE"), load_profiles: { ok: [WET, MONZA] } });
    await choose(page, "Preset", "Custom");
    await page.getByRole("list", { name: "Presets" }).getByRole("button").first().waitFor();
    for (const name of PRESET_ACTIONS) expect(await page.getByRole("button", { name, exact: true }).isDisabled(), name).toBe(true);

    const from = await mark(page);
    await commitSeat(page, "33");
    await expect.poll(() => since(page, from)).toEqual([
      { name: "load_effect_settings", args: {} },
      { name: "save_effect_settings", args: { effectsSettings: { effectSetName: "INTERNAL:COMPETITIVE", gain: { seat: 33, backrest: 60 }, trayAppEnabled: true } } },
      { name: "set_current_effect_set", args: { effectSetName: "INTERNAL:COMPETITIVE", gain: { seat: 33, backrest: 60 } } },
    ]);

    expect(await namesStored(page)).not.toContain("");
    await close();
  });

  test("stored settings without a name: a slider commit stores and applies nothing", async () => {
    const { page, close } = await openHome({ load_effect_settings: settings(""), load_profiles: { ok: [WET] } });
    expect(await chosen(page, "Preset")).toBe("Custom");
    const from = await mark(page);
    await commitSeat(page, "40");
    await expect.poll(() => since(page, from)).toEqual([{ name: "load_effect_settings", args: {} }]);
    await page.waitForTimeout(300);
    expect(await since(page, from)).toEqual([{ name: "load_effect_settings", args: {} }]);
    expect(await namesStored(page)).toEqual([]);
    await close();
  });

  test("a failed first settings read applies nothing by itself, and the next choice is applied", async () => {
    const { page, close } = await session.open({
      responses: { load_effect_settings: { err: "Failed to read json" }, load_profiles: { ok: [WET] } },
    });
    await page.goto(`${origin}/`);
    await page.getByRole("heading", { name: "General Setup" }).waitFor();
    await expect.poll(async () => (await callsOf(page, "load_effect_settings")).length).toBeGreaterThanOrEqual(2);
    await page.waitForTimeout(300);
    expect(await callsOf(page, "set_current_effect_set")).toEqual([]);

    await choose(page, "Preset", "INTERNAL:COMPETITIVE");
    await expect.poll(() => callsOf(page, "set_current_effect_set")).toEqual([
      { effectSetName: "INTERNAL:COMPETITIVE", gain: { seat: 0, backrest: 0 } },
    ]);
    await choose(page, "Preset", "Custom");
    await page.getByRole("list", { name: "Presets" }).getByRole("button", { name: /Wet Spa/ }).click();
    await expect.poll(async () => (await callsOf(page, "set_current_effect_set")).map((c) => c.effectSetName)).toEqual([
      "INTERNAL:COMPETITIVE",
      "",
      "Wet Spa",
    ]);
    await close();
  });
});
