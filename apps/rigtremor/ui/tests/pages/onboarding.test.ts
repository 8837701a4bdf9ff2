// The onboarding tour in Chromium against the mock core, under a paused clock: the presses' delay,
// the connection test with and without the seat, a failed demo_actuators, the steps, the hand-over
// to the zone test, and the tour starting afresh.
import { expect, test } from "vitest";
import type { Page } from "playwright-core";
import { callsOf, emit, origin, session, settle, usePages } from "./harness";

usePages();

const card = (page: Page) => page.getByRole("article", { name: "Onboarding" });
const button = (page: Page) => card(page).locator(".onboarding-button");
const heading = async (page: Page) => (await card(page).getByRole("heading").textContent())?.trim();

// A page with the tour open under a paused clock; the clock is the shared context's, so it runs again after.
async function withTour(responses: Record<string, unknown>, connected: boolean, body: (page: Page) => Promise<void>) {
  const { close, page } = await session.open({ clock: true, responses: { inital_config_for_test: { ok: null }, ...responses } });
  await page.clock.pauseAt(Date.now() + 1000);
  try {
    await page.goto(`${origin}/on-boarding/`);
    await expect.poll(() => heading(page)).toBe("Start Tour 1/5");
    if (connected) {
      await expect.poll(() => page.evaluate(() => (window as any).__mockCore.listenerCount("is_connected"))).toBe(1);
      await emit(page, "is_connected", true);
    }
    await body(page);
  } finally {
    await page.clock.resume();
    await close();
  }
}

test("without the seat: Connecting for a second, then Not Connected, no vibration, step 1 stays", async () => {
  await withTour({ demo_actuators: { ok: null } }, false, async (page) => {
    await button(page).click();
    await page.clock.runFor(490);
    expect(await button(page).textContent()).toBe("Test connection");
    await page.clock.runFor(10);
    await expect.poll(() => button(page).textContent()).toBe("Connecting");
    expect(await button(page).isDisabled()).toBe(true);
    await page.clock.runFor(990);
    expect(await button(page).textContent()).toBe("Connecting");
    await page.clock.runFor(10);
    await expect.poll(() => button(page).textContent()).toBe("Not Connected");
    // The seat connects later: the answer follows, but nothing plays and the tour stays.
    await emit(page, "is_connected", true);
    await expect.poll(() => button(page).textContent()).toBe("Connected");
    await page.clock.runFor(5000);
    expect(await heading(page)).toBe("Start Tour 1/5");
    expect(await callsOf(page, "demo_actuators")).toEqual([]);
  });
});

test("with the seat: demo_actuators, step 2 two seconds after it settled, the steps, then the zone test", async () => {
  await withTour({ demo_actuators: { defer: true } }, true, async (page) => {
    await button(page).click();
    await page.clock.runFor(500);
    await expect.poll(() => callsOf(page, "demo_actuators")).toEqual([{}]);
    await page.clock.runFor(3000);
    await expect.poll(() => button(page).textContent()).toBe("Connected");
    await settle(page, "demo_actuators", { ok: null });
    await page.clock.runFor(1990);
    expect(await heading(page)).toBe("Start Tour 1/5");
    await page.clock.runFor(10);
    await expect.poll(() => heading(page)).toBe("Profile Overview 2/5");
    expect(await page.locator("img.onboarding-left").getAttribute("src")).toBe("/on-boarding/left-1.svg");
    expect(await card(page).getByText("You can also export profiles").count()).toBe(1);

    for (const next of ["Tune Effects 3/5", "Profile Selection 4/5", "Live Updates 5/5"]) {
      await card(page).getByRole("button", { name: "Next step" }).click();
      await page.clock.runFor(500);
      await expect.poll(() => heading(page)).toBe(next);
    }
    expect(await page.locator("img.onboarding-right").getAttribute("src")).toBe("/on-boarding/right-2.svg");
    await card(page).getByRole("button", { name: "Previous step" }).click();
    await page.clock.runFor(500);
    await expect.poll(() => heading(page)).toBe("Profile Selection 4/5");
    await card(page).getByRole("button", { name: "Next step" }).click();
    await page.clock.runFor(500);
    await card(page).getByRole("button", { name: "Got to Testing" }).click();
    await page.clock.runFor(500);
    await page.waitForURL(`${origin}/zone-testing/?from=onboarding`);
    await page.getByRole("button", { name: "Continue" }).waitFor();
    // Left during the tour: it starts again at step 1.
    await page.goBack();
    await expect.poll(() => heading(page)).toBe("Start Tour 1/5");
    expect(await button(page).textContent()).toBe("Test connection");
  });
});

test("a failed demo_actuators fails the test: Not Connected, step 1 stays, a new press tests again", async () => {
  await withTour({ demo_actuators: { err: "No 8-channel configuration found" } }, true, async (page) => {
    await button(page).click();
    await page.clock.runFor(500);
    await expect.poll(() => callsOf(page, "demo_actuators")).toHaveLength(1);
    expect(await button(page).textContent()).toBe("Connecting");
    await page.clock.runFor(1000);
    await expect.poll(() => button(page).textContent()).toBe("Not Connected");
    await page.clock.runFor(5000);
    expect(await heading(page)).toBe("Start Tour 1/5");
    await button(page).click();
    await page.clock.runFor(500);
    await expect.poll(() => callsOf(page, "demo_actuators")).toHaveLength(2);
  });
});

test("the menu's ONBOARDING shows step 1 again at once", async () => {
  await withTour({ demo_actuators: { ok: null } }, true, async (page) => {
    await button(page).click();
    await page.clock.runFor(500);
    await expect.poll(() => callsOf(page, "demo_actuators")).toHaveLength(1);
    await page.clock.runFor(2000);
    await expect.poll(() => heading(page)).toBe("Profile Overview 2/5");
    await card(page).getByRole("button", { name: "Next step" }).click();
    await page.clock.runFor(500);
    await card(page).getByRole("button", { name: "Next step" }).click();
    await page.clock.runFor(500);
    await expect.poll(() => heading(page)).toBe("Profile Selection 4/5");
    await page.getByRole("button", { name: "Menu", exact: true }).click();
    await page.getByRole("button", { name: "ONBOARDING" }).click();
    await expect.poll(() => heading(page)).toBe("Start Tour 1/5");
    // Going back to step 1 shows the step's own title, not the last test's answer.
    expect(await button(page).textContent()).toBe("Test connection");
  });
});
