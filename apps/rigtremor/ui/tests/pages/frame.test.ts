// The frame in Chromium against the mock core: start-up, routing, the badge, the chair-variant
// event, the effect set applied at start.
import { describe, expect, test } from "vitest";
import { callsOf, emit, origin, session, usePages } from "./harness";

usePages();

describe("first start", () => {
  test("redirects to the onboarding tour once and stores false", async () => {
    const { close, page } = await session.open({ storage: { showOnboarding: null } });
    await page.goto(`${origin}/`);
    await page.waitForURL(`${origin}/on-boarding/`);
    expect(await page.evaluate(() => localStorage.getItem("showOnboarding"))).toBe("false");
    // Step 1 of the tour hides the badge and plays the video background.
    await page.locator("[data-background=onboardingVideo]").waitFor();
    expect(await page.getByTestId("connection-badge").count()).toBe(0);
    await page.goto(`${origin}/`);
    await page.getByRole("heading", { name: "Setup" }).waitFor();
    expect(new URL(page.url()).pathname).toBe("/");
    await close();
  });

  test('"generic" is sent exactly once, and again after a failed send', async () => {
    const { close, page } = await session.open({
      storage: { WhitelableType: null },
      responses: { "analytics.track": { err: "offline" } },
    });
    await page.goto(`${origin}/`);
    await page.getByRole("heading", { name: "Setup" }).waitFor();
    await expect.poll(() => callsOf(page, "analytics.track")).toEqual([{ event: "generic" }]);
    expect(await page.evaluate(() => localStorage.getItem("WhitelableType"))).toBeNull();

    await page.evaluate(() => (window as any).__mockCore.respond("analytics.track", { ok: null }));
    await page.reload();
    await page.getByRole("heading", { name: "Setup" }).waitFor();
    await expect.poll(() => page.evaluate(() => localStorage.getItem("WhitelableType"))).toBe("generic");
    await page.getByRole("button", { name: "Menu", exact: true }).click();
    await page.getByRole("button", { name: "SETTINGS" }).click();
    await page.getByRole("heading", { name: "Settings" }).waitFor();
    await page.reload();
    await page.getByRole("heading", { name: "Settings" }).waitFor();
    // One failed send, one that succeeded, none after it.
    expect((await callsOf(page, "analytics.track")).filter((c) => c.event === "generic")).toHaveLength(2);
    await close();
  });
});

test("the badge follows is_connected events", async () => {
  const { close, page } = await session.open();
  await page.goto(`${origin}/`);
  const badge = page.getByTestId("connection-badge");
  await expect.poll(() => badge.textContent()).toBe("No Connection");
  await expect.poll(() => page.evaluate(() => (window as any).__mockCore.listenerCount("is_connected"))).toBe(1);
  await emit(page, "is_connected", true);
  await expect.poll(() => badge.textContent()).toBe("Seat Connected");
  await emit(page, "is_connected", true);
  await emit(page, "is_connected", false);
  await expect.poll(() => badge.textContent()).toBe("No Connection");
  // Reconnecting is the badge's own state: on and off by clicks, off when the seat connects.
  await page.getByRole("button", { name: "Reconnect" }).click();
  await expect.poll(() => badge.textContent()).toBe("Reconnecting ...");
  await emit(page, "is_connected", true);
  await expect.poll(() => badge.textContent()).toBe("Seat Connected");
  await page.getByRole("button", { name: "Reconnect" }).click();
  expect(await badge.textContent()).toBe("Seat Connected");
  await close();
});

test.each([
  ["/effects/seat/", "Effects", "effectsView"],
  ["/effects/tune-effect/back/abs/", "ABS", "tuneEffectBack"],
  ["/settings", "Settings", "backgroundLogo"],
  ["/zone-testing/?from=onboarding", "Zone Testing", "zoneTesting"],
  ["/preset-manager/basedOf/?basedOf=Wet", "Edit Preset", "chair"],
  ["/telemetry-recording/", "Telemetry Recording", "chair"],
])("deep link %s loads its page", async (path, title, background) => {
  const { close, page } = await session.open();
  await page.goto(`${origin}${path}`);
  await page.getByRole("heading", { name: title, exact: true }).waitFor();
  expect(new URL(page.url()).pathname.endsWith("/")).toBe(true);
  await page.locator(`[data-background=${background}]`).waitFor();
  const menuDisabled = await page.getByRole("button", { name: "Menu", exact: true }).isDisabled();
  expect(menuDisabled).toBe(path.includes("/effects/"));
  await close();
});

test("the side menu's items lead to their pages", async () => {
  const { close, page } = await session.open();
  await page.goto(`${origin}/settings/`);
  for (const [item, path] of [["SUPPORT", "/support/"], ["ZONE TESTING", "/zone-testing/"], ["ONBOARDING", "/on-boarding/"], ["SETUP", "/"]]) {
    await page.getByRole("button", { name: "Menu", exact: true }).click();
    await page.getByRole("button", { name: item }).click();
    await page.waitForURL(`${origin}${path}`);
    await expect.poll(() => page.getByRole("navigation", { name: "Menu" }).count()).toBe(0);
  }
  await close();
});

describe("our own frame instead of the router's error screen", () => {
  test.each([
    // An address of no page (the slash is added first).
    ["/no-such-page", {}, "/no-such-page/", "Page not found"],
    ["/settings/extra/", {}, "/settings/extra/", "Page not found"],
    // A page that fails while it renders: here on a board record the page cannot show.
    ["/settings/", { get_board_info: { ok: { board_type: { code: 7 } } } }, "/settings/", "Something went wrong"],
  ])("%s", async (path, responses, shownAt, title) => {
    const { close, page } = await session.open({ responses });
    await page.goto(`${origin}${path}`);
    const problem = page.getByTestId("route-problem");
    await problem.getByRole("heading", { name: title }).waitFor();
    expect(new URL(page.url()).pathname).toBe(shownAt);
    expect(await page.getByText("Unexpected Application Error").count()).toBe(0);
    // The header and the menu stay; the button leads home.
    expect(await page.getByTestId("connection-badge").count()).toBe(1);
    expect(await page.getByRole("button", { name: "Menu", exact: true }).isEnabled()).toBe(true);
    await problem.getByRole("button", { name: "Back to Setup" }).click();
    await page.getByRole("heading", { name: "Setup" }).waitFor();
    expect(new URL(page.url()).pathname).toBe("/");
    await close();
  });
});

describe("the saved effect set is applied once the settings are read, with the saved gains", () => {
  const WET_SPA = { profileName: "Wet Spa", version: 2, author: "Ana", game: "ACC", tags: [], isFavourite: false, effectSets: [] };
  test.each([
    ["a built-in set", "INTERNAL:COMPETITIVE", ["INTERNAL:COMPETITIVE"]],
    // The stored preset is empty until the home page takes it from the list: its empty name applies
    // nothing (the core refuses it), then the preset is applied.
    ["a preset", "Wet Spa", ["", "Wet Spa"]],
  ])("%s", async (_name, saved, applied) => {
    const { close, page } = await session.open({
      responses: {
        load_effect_settings: { ok: { effectSetName: saved, gain: { seat: 70, backrest: 40 }, trayAppEnabled: false } },
        load_profiles: { ok: [WET_SPA] },
      },
    });
    await page.goto(`${origin}/`);
    await page.getByRole("heading", { name: "Setup" }).waitFor();
    await expect.poll(() => callsOf(page, "set_current_effect_set")).toHaveLength(applied.length);
    await page.waitForTimeout(300);
    expect(await callsOf(page, "set_current_effect_set")).toEqual(
      applied.map((effectSetName) => ({ effectSetName, gain: { seat: 70, backrest: 40 } })),
    );
    await close();
  });

  test("nothing is applied while the settings cannot be read", async () => {
    const { close, page } = await session.open({ responses: { load_effect_settings: { err: "App not ready" } } });
    await page.goto(`${origin}/`);
    await expect.poll(() => callsOf(page, "analytics.track")).toContainEqual({
      event: "promise_rejected",
      properties: { message: "App not ready", type: "unhandledrejection", module: "" },
    });
    expect(await callsOf(page, "set_current_effect_set")).toEqual([]);
    await close();
  });
});
