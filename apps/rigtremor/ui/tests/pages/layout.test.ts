// The pages' layout at the configured window size (1360 x 1055), at 1024 x 768 and at the smallest
// one the window allows (800 x 600): nothing drawn over anything else, no text cut off, nothing
// outside the window, a bar on every box that scrolls, the seat picture clear of the panels
// (layoutAudit.ts); the actions in view; the home panel keeps one width whatever it shows; the
// selectors are readable and list each item once; one switch look; a notice's second-level heading
// not smaller than its text.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { choose, emit, origin, session, UPDATE_HOST, usePages } from "./harness";
import { contrast, layoutProblems } from "./layoutAudit";

usePages();

const SIZES = [
  { width: 1360, height: 1055 },
  { width: 1024, height: 768 },
  { width: 800, height: 600 },
];

const preset = (profileName: string, game: string, isFavourite = false) => ({
  profileName,
  version: 2,
  author: "Somebody With A Long Name",
  game,
  tags: [],
  isFavourite,
  effectSets: [{ effectName: "engine", activeZones: [{ zoneName: "seatFrontLeft", amplitude: 0.5 }], relativeGain: 1 }],
});
// Thirteen presets, among them the longest titles the preset manager takes.
const LONGEST = "W".repeat(25);
const PRESETS = [
  preset(LONGEST, "iRacing", true),
  preset("Nordschleife Night Long", "ACC"),
  ...["Spa Wet", "Monza Dry Quali", "Le Mans 24h Endurance", "Bathurst", "Suzuka", "Imola", "Laguna Seca", "Silverstone GP",
    "Road America", "Daytona Oval", "Interlagos"].map((name, i) => preset(name, ["LMU", "AMS2", "ACRally"][i % 3], i % 4 === 0)),
];
const settings = (effectSetName: string) => ({
  ok: { effectSetName, gain: { seat: 80, backrest: 60 }, trayAppEnabled: false },
});
const UPDATE = { available: true, version: "0.11.0", currentVersion: "0.10.2", date: "2026-01-01", body: "" };
const BOARD = {
  board_type: "QVX2",
  board_serial: "0123456789ABCDEF",
  main_firmware_version: "11.22.333",
  backup_firmware_version: "11.22.330",
  fpga_firmware_version: "2.0.7",
};

async function open(size: { width: number; height: number }, path: string, responses: Record<string, unknown> = {}) {
  const opened = await session.open({ responses });
  await opened.page.setViewportSize(size);
  await opened.page.goto(`${origin}${path}`);
  return opened;
}
// The page as it stands once its cards have come in: the frame without the background, and the seat
// behind it.
const frameProblems = (page: Page, seat = true) => layoutProblems(page, { scope: ".frame", ignore: [".select-list"], seat });
// Whether a button can be pressed where it stands: wholly in the window, and the topmost thing at its
// centre.
const reachable = (page: Page, name: string) =>
  page.getByRole("button", { name, exact: true }).evaluate((button) => {
    const { left, top, right, bottom } = button.getBoundingClientRect();
    const inside = left >= 0 && top >= 0 && right <= innerWidth && bottom <= innerHeight;
    return inside && button.contains(document.elementFromPoint((left + right) / 2, (top + bottom) / 2));
  });
const homePanelWidth = (page: Page) => page.locator(".home-panel").evaluate((panel) => panel.getBoundingClientRect().width);

describe.each(SIZES)("at $width x $height", (size) => {
  test("home: every state of the panel keeps one width, and nothing overlaps or is cut", async () => {
    const { page, close } = await open(size, "/", {
      load_effect_settings: settings("Nordschleife Night Long"),
      load_profiles: { ok: PRESETS },
      "updater.check": { ok: UPDATE },
    });
    const card = page.getByTestId("current-preset");
    await expect.poll(() => card.textContent()).toContain("Nordschleife Night Long");
    // The wheel-slip and the new-release notices, in their column.
    await page.getByTestId("update-notice").waitFor();
    await page.getByTestId("wheel-slip-notice").waitFor();
    const widths = [await homePanelWidth(page)];
    expect(await frameProblems(page)).toEqual([]);

    // The longest title as the current preset, and the list scrolled to its end.
    await page.getByRole("list", { name: "Presets" }).getByRole("button", { name: new RegExp(LONGEST) }).click();
    await expect.poll(() => card.textContent()).toContain(LONGEST);
    await page.locator(".created-presets").evaluate((list) => list.scrollTo(0, list.scrollHeight));
    widths.push(await homePanelWidth(page));
    expect(await frameProblems(page)).toEqual([]);

    // The delete card and the export card beside the panel.
    await page.getByRole("button", { name: "Delete" }).click();
    await emit(page, "download_profile", "/home/driver/Documents/exported.json");
    await page.locator(".green-card").waitFor();
    await page.locator(".red-card").waitFor();
    widths.push(await homePanelWidth(page));
    expect(await frameProblems(page)).toEqual([]);

    // A built-in set.
    await choose(page, "Preset", "INTERNAL:COMPETITIVE");
    await expect.poll(() => card.textContent()).toContain("Competitive");
    widths.push(await homePanelWidth(page));
    expect(await frameProblems(page)).toEqual([]);
    expect(new Set(widths).size, JSON.stringify(widths)).toBe(1);
    await close();
  });

  test("selectors: drawn by the page, readable, each item once, inside the window", async () => {
    const cases = [
      { path: "/", name: "Preset", items: ["Immersive", "Competitive", "Custom"] },
      {
        path: "/preset-manager/new/",
        name: "Game",
        items: ["Assetto Corsa", "Assetto Corsa Competizione", "Assetto Corsa EVO EA", "Assetto Corsa Rally Preview",
          "Automobilista 2", "F1 24", "F1 25", "Le Mans Ultimate", "Project Motor Racing", "RaceRoom Racing Experience", "iRacing"],
      },
      { path: "/effects/tune-effect/seat/engine/", name: "Switch effect", items: ["Gearshift", "Engine", "ABS", "Wheelslip", "Road Feel"] },
    ];
    const { page, close } = await open(size, "/", { load_effect_settings: settings("Spa Wet"), load_profiles: { ok: PRESETS } });
    for (const { path, name, items } of cases) {
      await page.goto(`${origin}${path}`);
      const field = page.getByRole("combobox", { name });
      await field.waitFor();
      // No native select anywhere: the platform would draw its list in its own theme.
      expect(await page.locator("select").count()).toBe(0);
      expect((await contrast(page, `[role=combobox][aria-label="${name}"] .select-value`)).ratio).toBeGreaterThanOrEqual(4.5);
      await field.click();
      const list = page.getByRole("listbox", { name });
      expect(await list.getByRole("option").allTextContents()).toEqual(items);
      for (const option of ["[role=option]", "[role=option][aria-selected=true]"]) {
        const found = await list.locator(option).count();
        if (found === 0) continue;
        const seen = await contrast(page, `.select-list ${option}`);
        expect(seen.ratio, `${name} ${option}: ${JSON.stringify(seen)}`).toBeGreaterThanOrEqual(4.5);
      }
      expect(await layoutProblems(page, { scope: ".select-list" })).toEqual([]);
      await page.keyboard.press("Escape");
      await expect.poll(() => list.count()).toBe(0);
    }
    await close();
  });

  test("effects, tuning, preset manager, settings, shortcuts, support, zone testing and recording: nothing overlaps or is cut, the actions in view", async () => {
    const { page, close } = await open(size, "/", {
      load_effect_settings: settings("Spa Wet"),
      load_profiles: { ok: PRESETS },
      get_board_info: { ok: BOARD },
      "autostart.is_enabled": { ok: true },
    });
    // Each page with the actions that must stay in view however long its content, and whether the
    // seat behind it must stay clear: the zone test's seat is its own picture with the zones'
    // buttons on it, the settings and support pages show no seat, and the preset manager's message
    // stands beside its field, over the seat, until it is closed.
    const pages: [string, string, string[], boolean][] = [
      ["/effects/seat/", "Effects", ["Cancel", "Save"], true],
      ["/effects/back/", "Effects", ["Cancel", "Save"], true],
      ["/effects/tune-effect/back/wheelSlip/", "Wheelslip", ["Done", "Reset"], true],
      ["/effects/tune-effect/seat/engine/", "Engine", ["Done", "Reset"], true],
      ["/preset-manager/new/", "New Preset", ["Cancel", "Save"], true],
      ["/preset-manager/edit/", "Edit Preset", ["Cancel", "Save"], false],
      ["/settings/", "Settings", [], false],
      ["/settings/shortcuts/", "Shortcuts", [], false],
      ["/support/", "Support", [], false],
      ["/zone-testing/?from=onboarding", "Zone Testing", ["Continue"], false],
      ["/telemetry-recording/", "Telemetry Recording", [], true],
    ];
    for (const [path, heading, actions, seat] of pages) {
      await page.goto(`${origin}${path}`);
      await page.getByRole("heading", { name: heading, exact: true }).waitFor();
      if (heading === "Effects") await page.getByRole("switch", { name: "Engine" }).waitFor();
      if (heading === "Settings") await page.locator("[data-row=SN]").waitFor();
      if (heading === "Edit Preset") {
        // A message beside the form.
        await page.getByRole("textbox", { name: "Title" }).fill("");
        await page.getByRole("button", { name: "Save" }).click();
        await page.getByRole("alert").waitFor();
      }
      expect(await frameProblems(page, seat), path).toEqual([]);
      for (const action of actions) expect(await reachable(page, action), `${path}: ${action}`).toBe(true);
      if (heading === "Settings") {
        // The serial number and the versions each stay on one line.
        for (const row of ["SN", "Device M Version"]) {
          const lines = await page.locator(`[data-row="${row}"] dd`).evaluate((dd) => {
            const range = document.createRange();
            range.selectNodeContents(dd);
            return new Set([...range.getClientRects()].map((line) => Math.round(line.top))).size;
          });
          expect(lines, row).toBe(1);
        }
      }
    }
    await close();
  });

  test("the tour: each card in the window with its buttons, beside the pictures", async () => {
    const { page, close } = await open(size, "/on-boarding/", { inital_config_for_test: { ok: null }, demo_actuators: { ok: null } });
    const card = page.getByRole("article", { name: "Onboarding" });
    for (let step = 1; step <= 5; ++step) {
      // Each press moves on after a short delay; the connection test after the seat has vibrated.
      await expect.poll(() => card.getAttribute("data-step"), { timeout: 20_000 }).toBe(String(step));
      // The card's entrance has ended.
      await expect
        .poll(() => card.evaluate((el) => el.getAnimations().every((a) => a.playState !== "running")), { timeout: 10_000 })
        .toBe(true);
      expect(await layoutProblems(page, { scope: ".onboarding-popup" }), `step ${step}`).toEqual([]);
      // The pictures only: the card overlaps the one it stands beside, by design.
      expect(await layoutProblems(page, { scope: ".onboarding", ignore: [".onboarding-popup"] }), `step ${step}`).toEqual([]);
      const overlaps = await page.locator(".onboarding").evaluate((tour) => {
        const card = tour.querySelector(".onboarding-popup")!.getBoundingClientRect();
        return [...tour.querySelectorAll("img")].map((picture) => {
          const box = picture.getBoundingClientRect();
          return Math.max(0, Math.min(card.right, box.right) - Math.max(card.left, box.left));
        });
      });
      const rem = 16;
      for (const overlap of overlaps) expect(overlap, `step ${step}`).toBeLessThanOrEqual(0.25 * rem + 0.5);
      const next = step === 1 ? "Test connection" : step === 5 ? "Got to Testing" : "Next step";
      expect(await reachable(page, next), `step ${step}: ${next}`).toBe(true);
      if (step > 1) expect(await reachable(page, "Previous step"), `step ${step}`).toBe(true);
      if (step === 1) {
        // With the seat, a passed test moves on to step 2 by itself.
        await expect.poll(() => page.evaluate(() => (window as any).__mockCore.listenerCount("is_connected"))).toBe(1);
        await emit(page, "is_connected", true);
      }
      if (step < 5) await card.locator(".onboarding-button").click();
    }
    await close();
  });

  test("the side menu, the release notes, the server notice and a failed update", async () => {
    const NOTES = "# Release 0.11.0\n\n## Fixes\n\nThe seat keeps playing after a board restart.\n\n- one\n- two";
    const { page, close } = await open(size, "/", {
      "updater.check": { ok: UPDATE },
      "updater.download_and_install": { err: "updater.download_and_install: download (x): HTTP response code said error" },
    });
    await page.context().route(`${UPDATE_HOST}/velkrane/**`, (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ content: NOTES, skippable: true }) }),
    );
    await page.goto(`${origin}/`);
    const notice = page.getByRole("alertdialog", { name: "Notice" });
    await notice.getByRole("heading", { name: "Fixes" }).waitFor();
    expect(await layoutProblems(page, { scope: ".dialog.interception" })).toEqual([]);
    const fontSize = (selector: string) => notice.locator(selector).first().evaluate((el) => parseFloat(getComputedStyle(el).fontSize));
    expect(await fontSize("h2")).toBeGreaterThanOrEqual(await fontSize("p"));
    expect(await fontSize("h1")).toBeGreaterThan(await fontSize("h2"));
    await notice.getByRole("button", { name: "CONTINUE" }).click();

    await page.getByTestId("update-notice").getByRole("button", { name: "Update" }).click();
    const dialog = page.getByRole("alertdialog", { name: "Application update" });
    await dialog.getByRole("heading", { name: "Update failed" }).waitFor();
    expect(await layoutProblems(page, { scope: ".dialog.update-dialog" })).toEqual([]);
    await dialog.getByRole("button", { name: "CLOSE" }).click();

    await page.getByRole("button", { name: "Menu", exact: true }).click();
    await page.getByRole("button", { name: "SUPPORT" }).waitFor();
    expect(await layoutProblems(page, { scope: ".side-menu" })).toEqual([]);
    await close();
  });
});

test("the effects page and the settings page draw their switches alike", async () => {
  const { page, close } = await open(SIZES[0], "/effects/seat/", {
    load_effect_settings: settings("Spa Wet"),
    load_profiles: { ok: PRESETS },
  });
  const look = (locator: ReturnType<Page["locator"]>) =>
    locator.evaluate((el) => {
      const style = getComputedStyle(el);
      const thumb = getComputedStyle(el.firstElementChild!);
      return [el.className.replace(/\b(on|off)\b/, "").trim(), style.width, style.height, style.borderRadius, style.backgroundColor,
        thumb.width, thumb.height, thumb.borderRadius];
    });
  await page.getByRole("switch", { name: "Engine" }).waitFor();
  const effects = [await look(page.getByRole("switch", { name: "Engine" })), await look(page.getByRole("switch", { name: "ABS" }))];
  await page.goto(`${origin}/settings/`);
  const settingsLooks = [await look(page.getByRole("switch", { name: "Tray App" }))];
  expect(new Set([...effects, ...settingsLooks].map((l) => JSON.stringify(l))).size).toBe(1);
  await close();
});
