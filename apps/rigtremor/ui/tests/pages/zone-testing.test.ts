// The zone testing page in Chromium against the mock core: tests started by rows and tiles, zones
// marked only by the core's events, the duration, hovering, failures and the Continue button.
import { expect, test } from "vitest";
import type { ConsoleMessage, Page } from "playwright-core";
import { callsOf, emit, origin, session, usePages } from "./harness";

usePages();

const responses = { inital_config_for_test: { ok: null }, play_on: { defer: true } };
const row = (page: Page, zone: number) => page.getByTestId(`zone-row-${zone}`);
const tile = (page: Page, zone: number) => page.getByTestId(`zone-tile-${zone}`);
const vibration = (page: Page, zone: number, on: boolean) =>
  emit(page, "zone_vibration_state_changed", { zone_number: zone, is_vibration: on });

async function openPage(page: Page, search = "") {
  await page.goto(`${origin}/zone-testing/${search}`);
  await page.getByRole("heading", { name: "Zone Testing" }).waitFor();
  await expect.poll(() => page.evaluate(() => (window as any).__mockCore.listenerCount("zone_vibration_state_changed"))).toBe(1);
}

test("tiles come after one second; the rows work from the start; no Continue from the menu", async () => {
  const { close, page } = await session.open({ clock: true, responses });
  // Time stands still until the test moves it; the clock belongs to the context the tests share.
  await page.clock.pauseAt(Date.now() + 1000);
  try {
    await openPage(page);
    expect(await tile(page, 1).count()).toBe(0);
    await row(page, 1).getByRole("button", { name: "Test Zone 1" }).click();
    await expect.poll(() => callsOf(page, "play_on")).toEqual([{ zone: 1, duration: 3 }]);
    await page.clock.runFor(990);
    expect(await tile(page, 1).count()).toBe(0);
    await page.clock.runFor(20);
    await expect.poll(() => page.locator(".zone-tile").count()).toBe(8);
    expect(await page.getByRole("button", { name: "Continue" }).count()).toBe(0);
    expect(await callsOf(page, "inital_config_for_test")).toEqual([{}]);
  } finally {
    await page.clock.resume();
    await close();
  }
});

test("events mark zones; a vibrating zone ignores Test and its tile; then it can be tested again", async () => {
  const { close, page } = await session.open({ responses });
  await openPage(page);
  await tile(page, 3).waitFor();
  await tile(page, 3).getByRole("button", { name: "Zone 3 tile" }).click();
  await expect.poll(() => callsOf(page, "play_on")).toEqual([{ zone: 3, duration: 3 }]);
  // The page does not mark the zone itself: only the start event does.
  expect(await row(page, 3).getAttribute("data-look")).not.toBe("vibrating");
  await vibration(page, 3, true);
  await expect.poll(() => tile(page, 3).getAttribute("data-look")).toBe("vibrating");
  expect(await row(page, 3).getAttribute("data-look")).toBe("vibrating");
  expect(await tile(page, 4).getAttribute("data-look")).toBe("idle");

  await row(page, 3).getByRole("button", { name: "Test Zone 3" }).click();
  await tile(page, 3).getByRole("button", { name: "Zone 3 tile" }).click();
  // Other zones may run at the same time.
  await row(page, 5).getByRole("button", { name: "Test Zone 5" }).click();
  await expect.poll(() => callsOf(page, "play_on")).toEqual([{ zone: 3, duration: 3 }, { zone: 5, duration: 3 }]);

  await vibration(page, 3, false);
  await expect.poll(() => tile(page, 3).getAttribute("data-look")).not.toBe("vibrating");
  // The duration: 1 to 10 s, shown as "Ns", used by the next test.
  const slider = page.getByRole("slider", { name: "Test signal duration" });
  await slider.focus();
  await page.keyboard.press("End");
  await page.keyboard.press("ArrowRight");
  await expect.poll(() => page.getByTestId("duration-value").textContent()).toBe("10s");
  await page.keyboard.press("Home");
  await page.keyboard.press("ArrowLeft");
  await expect.poll(() => page.getByTestId("duration-value").textContent()).toBe("1s");
  await page.keyboard.press("ArrowRight");
  await row(page, 3).getByRole("button", { name: "Test Zone 3" }).click();
  await expect.poll(async () => (await callsOf(page, "play_on")).at(-1)).toEqual({ zone: 3, duration: 2 });

  // Leaving ends the subscription.
  await page.getByRole("button", { name: "Menu", exact: true }).click();
  await page.getByRole("button", { name: "SETUP" }).click();
  await page.waitForURL(`${origin}/`);
  await expect.poll(() => page.evaluate(() => (window as any).__mockCore.listenerCount("zone_vibration_state_changed"))).toBe(0);
  await close();
});

test("hovering a row highlights its tile while idle, not while vibrating", async () => {
  const { close, page } = await session.open({ responses });
  await openPage(page);
  await tile(page, 6).waitFor();
  await row(page, 6).hover();
  await expect.poll(() => tile(page, 6).getAttribute("data-look")).toBe("highlighted");
  expect(await tile(page, 5).getAttribute("data-look")).toBe("idle");
  await vibration(page, 6, true);
  await expect.poll(() => tile(page, 6).getAttribute("data-look")).toBe("vibrating");
  await tile(page, 2).hover();
  await expect.poll(() => row(page, 2).getAttribute("data-look")).toBe("highlighted");
  expect(await row(page, 6).getAttribute("data-look")).toBe("vibrating");
  await close();
});

test("failures go to the console only: no message, the zone stays idle and can be tested again", async () => {
  const { close, page } = await session.open({
    responses: { ...responses, play_on: { err: "No board audio output" }, inital_config_for_test: { err: "no board" } },
  });
  const logged: string[] = [];
  const log = (message: ConsoleMessage) => logged.push(message.text());
  page.on("console", log);
  try {
    await openPage(page);
    await row(page, 2).getByRole("button", { name: "Test Zone 2" }).click();
    await expect.poll(() => logged.some((line) => line.startsWith("Error invoking play_on for zone 2:"))).toBe(true);
    expect(logged.some((line) => line.startsWith("intial config for test process error: "))).toBe(true);
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(await page.locator(".zone-testing").textContent()).not.toContain("No board audio output");
    expect(await row(page, 2).getAttribute("data-look")).not.toBe("vibrating");
    await row(page, 2).getByRole("button", { name: "Test Zone 2" }).click();
    await expect.poll(() => callsOf(page, "play_on")).toHaveLength(2);
  } finally {
    page.off("console", log);
    await close();
  }
});

test("from the onboarding tour, Continue leads home", async () => {
  const { close, page } = await session.open({ responses });
  await openPage(page, "?from=onboarding");
  await page.getByRole("button", { name: "Continue" }).click();
  await page.waitForURL(`${origin}/`);
  await close();
});
