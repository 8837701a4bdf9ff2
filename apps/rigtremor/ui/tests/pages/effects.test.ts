// The effects page and the tuning page in Chromium against the mock core: switching, tuning, the
// save sequence, a failed save, and leaving without saving.
import { expect, test } from "vitest";
import type { Page } from "playwright-core";
import { callsOf, choose, emit, origin, session, settle, usePages } from "./harness";

usePages();

const z = (zoneName: string, amplitude: number) => ({ zoneName, amplitude });
const preset = {
  profileName: "Wet Spa",
  version: 2,
  author: "Ana",
  game: "ACC",
  tags: ["rain"],
  isFavourite: false,
  effectSets: [
    { effectName: "abs", activeZones: [z("seatFrontLeft", 0.5), z("seatFrontRight", 0.5)], relativeGain: 0.7 },
    { effectName: "engine", activeZones: [z("backrestBottomLeft", 0.4)], relativeGain: 1 },
  ],
};
const responses = (extra: Record<string, unknown> = {}) => ({
  load_effect_settings: { ok: { effectSetName: "Wet Spa", gain: { seat: 50, backrest: 40 } } },
  load_profiles: { ok: [preset] },
  update_profile: { ok: null },
  load_current_effect: { ok: null },
  ...extra,
});

const toggle = (page: Page, label: string) => page.getByRole("switch", { name: label, exact: true });
const allCalls = (page: Page) => page.evaluate(() => (window as any).__mockCore.calls as { name: string; args: any }[]);

async function openEffects(page: Page, view = "seat") {
  await page.goto(`${origin}/effects/${view}/`);
  await expect.poll(() => toggle(page, "ABS").isChecked()).toBe(view === "seat");
}

test("save: update_profile, then the set applied, then the list reloaded, then home", async () => {
  const { close, page } = await session.open({ responses: responses({ update_profile: { defer: true } }) });
  await openEffects(page);
  // ABS off and on again: defaults over the tuned pair, its relative gain back to 1.
  await toggle(page, "ABS").click();
  await expect.poll(() => page.getByRole("button", { name: "Tune ABS" }).isVisible()).toBe(false);
  await toggle(page, "ABS").click();
  await page.getByRole("button", { name: "Tune ABS" }).waitFor();
  await toggle(page, "Engine").click();
  await toggle(page, "Wheelslip").click();
  // Changing the view keeps the edits.
  await page.getByRole("tab", { name: "Back" }).click();
  await page.waitForURL(`${origin}/effects/back/`);
  await expect.poll(() => toggle(page, "ABS").isChecked()).toBe(false);
  expect(await toggle(page, "Engine").isChecked()).toBe(true);
  await page.getByRole("tab", { name: "Seat" }).click();
  await expect.poll(() => toggle(page, "Wheelslip").isChecked()).toBe(true);

  const before = (await allCalls(page)).length;
  await page.getByRole("button", { name: "Save" }).click();
  await page.getByRole("button", { name: "Saving" }).waitFor();
  expect(await page.getByRole("button", { name: "Saving" }).isDisabled()).toBe(true);
  await settle(page, "update_profile", { ok: null });
  await page.waitForURL(`${origin}/`);

  const after = (await allCalls(page)).slice(before);
  const order = after.filter((c) => ["update_profile", "set_current_effect_set", "load_profiles"].includes(c.name)).map((c) => c.name);
  expect(order.slice(0, 3)).toEqual(["update_profile", "set_current_effect_set", "load_profiles"]);
  const saved = after.find((c) => c.name === "update_profile")!.args.profile;
  expect(saved).toEqual({
    ...preset,
    effectSets: [
      { effectName: "abs", activeZones: [z("seatFrontLeft", 0.5), z("seatFrontRight", 0.5), z("seatMiddleLeft", 0), z("seatMiddleRight", 0)], relativeGain: 1 },
      { effectName: "engine", activeZones: [z("backrestBottomLeft", 0.4), z("seatFrontLeft", 0.5), z("seatFrontRight", 0.5), z("seatMiddleLeft", 0), z("seatMiddleRight", 0)], relativeGain: 1 },
      { effectName: "wheelSlip", activeZones: [z("seatMiddleLeft", 0.5), z("seatMiddleRight", 0.5), z("seatFrontLeft", 0), z("seatFrontRight", 0)], relativeGain: 1 },
    ],
  });
  expect(after.find((c) => c.name === "set_current_effect_set")!.args).toEqual({ effectSetName: "Wet Spa", gain: { seat: 50, backrest: 40 } });
  await close();
});

test("a failed save keeps the page and the edits, says so in a sentence, and keeps the panel's width", async () => {
  // What the core answers for a preset it cannot take: a long text without a break.
  const refusal = "invalid args `profile` for command `update_profile`: unknown variant ``, expected one of `AC`, `ACC`, `ACEVO`, `ACRally`, `iRacing`";
  const { close, page } = await session.open({ responses: responses({ update_profile: { err: refusal } }) });
  await openEffects(page);
  const panel = page.locator(".components-background");
  const width = (await panel.boundingBox())!.width;
  await toggle(page, "Road Feel").click();
  const before = (await allCalls(page)).length;
  await page.getByRole("button", { name: "Save" }).click();
  await expect.poll(() => page.getByRole("alert").textContent()).toBe("The preset could not be saved. Please try again.");
  expect((await panel.boundingBox())!.width).toBe(width);
  expect(new URL(page.url()).pathname).toBe("/effects/seat/");
  expect(await toggle(page, "Road Feel").isChecked()).toBe(true);
  await page.getByRole("button", { name: "Save" }).waitFor();
  const after = (await allCalls(page)).slice(before).map((c) => c.name);
  expect(after).toContain("update_profile");
  expect(after).not.toContain("set_current_effect_set");
  await close();
});

test("the saved preset plays on entry and on connection; leaving without saving discards the edits", async () => {
  const { close, page } = await session.open({ responses: responses() });
  await openEffects(page);
  expect(await callsOf(page, "load_current_effect")).toEqual([]);
  await expect.poll(() => page.evaluate(() => (window as any).__mockCore.listenerCount("is_connected"))).toBe(1);
  await emit(page, "is_connected", true);
  await expect.poll(() => callsOf(page, "load_current_effect")).toEqual([{ effects: preset.effectSets, gain: { seat: 50, backrest: 40 } }]);
  await emit(page, "is_connected", true);
  await toggle(page, "Gearshift").click();

  await page.getByRole("button", { name: "Cancel" }).click();
  const dialog = page.getByRole("dialog", { name: "Warning!" });
  await dialog.getByText("Are you sure you want to leave without saving?").waitFor();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await expect.poll(() => dialog.count()).toBe(0);
  expect(new URL(page.url()).pathname).toBe("/effects/seat/");

  const sets = (await callsOf(page, "set_current_effect_set")).length;
  await page.getByRole("button", { name: "Cancel" }).click();
  await dialog.getByRole("button", { name: "Yes" }).click();
  await page.waitForURL(`${origin}/`);
  expect((await callsOf(page, "set_current_effect_set")).slice(sets)).toEqual([{ effectSetName: "Wet Spa", gain: { seat: 50, backrest: 40 } }]);
  expect(await callsOf(page, "update_profile")).toEqual([]);
  await page.goBack();
  await page.waitForURL(`${origin}/effects/seat/`);
  await expect.poll(() => toggle(page, "ABS").isChecked()).toBe(true);
  expect(await toggle(page, "Gearshift").isChecked()).toBe(false);
  // Shown again while connected: the saved preset plays again.
  await expect.poll(async () => (await callsOf(page, "load_current_effect")).length).toBe(2);
  await close();
});

test("tuning: values in percent, 0 turns the view off, Reset restores the saved zones of both views", async () => {
  const { close, page } = await session.open({ responses: responses() });
  await openEffects(page);
  await page.getByRole("button", { name: "Tune ABS" }).click();
  await page.waitForURL(`${origin}/effects/tune-effect/seat/abs/`);
  await page.getByRole("heading", { name: "ABS", exact: true }).waitFor();
  expect(await page.getByRole("slider", { name: "Top Left" }).inputValue()).toBe("50");
  await page.getByTestId("Top Left value").dblclick();
  await page.getByRole("spinbutton", { name: "Top Left value" }).fill("33");
  await page.keyboard.press("Enter");
  await expect.poll(() => page.getByTestId("Top Left value").textContent()).toBe("33%");
  await page.getByRole("slider", { name: "Middle Left" }).fill("80");

  // The back view of the same effect, tuned and then reset: the saved zones come back in both views.
  await page.getByRole("button", { name: "Done" }).click();
  await page.getByRole("tab", { name: "Back" }).click();
  await page.waitForURL(`${origin}/effects/back/`);
  await expect.poll(() => toggle(page, "ABS").isChecked()).toBe(false);
  await toggle(page, "ABS").click();
  await page.getByRole("button", { name: "Tune ABS" }).click();
  await page.waitForURL(`${origin}/effects/tune-effect/back/abs/`);
  await page.getByRole("slider", { name: "Middle Right" }).fill("90");
  await page.getByRole("button", { name: "Reset" }).click();
  await expect.poll(() => page.getByTestId("Middle Right value").textContent()).toBe("0%");
  expect(await page.getByTestId("Middle Left value").textContent()).toBe("0%");
  await choose(page, "Switch effect", "abs");
  await page.getByRole("button", { name: "Done" }).click();
  await page.waitForURL(`${origin}/effects/back/`);
  await expect.poll(() => toggle(page, "ABS").isChecked()).toBe(false);

  await page.getByRole("tab", { name: "Seat" }).click();
  await page.getByRole("button", { name: "Tune ABS" }).click();
  await page.waitForURL(`${origin}/effects/tune-effect/seat/abs/`);
  await expect.poll(() => page.getByTestId("Top Left value").textContent()).toBe("50%");
  expect(await page.getByTestId("Middle Left value").textContent()).toBe("0%");
  // Zero on every loud zone of the view: the effect is off there and its Tune button goes.
  for (const quadrant of ["Top Left", "Top Right", "Middle Left"]) await page.getByRole("slider", { name: quadrant }).fill("0");
  await page.getByRole("button", { name: "Done" }).click();
  await expect.poll(() => toggle(page, "ABS").isChecked()).toBe(false);
  await expect.poll(() => page.getByRole("button", { name: "Tune ABS" }).isVisible()).toBe(false);

  // An effect chosen through the selector but never switched on: sliders at 0, moving them changes nothing.
  await page.goto(`${origin}/effects/tune-effect/seat/roadFeel/`);
  await page.getByRole("heading", { name: "Road Feel" }).waitFor();
  await page.getByRole("slider", { name: "Top Right" }).fill("60");
  await page.waitForTimeout(200);
  expect(await page.getByTestId("Top Right value").textContent()).toBe("0%");
  await close();
});
