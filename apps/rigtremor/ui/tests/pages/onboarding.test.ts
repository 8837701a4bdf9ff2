// The onboarding tour in Chromium against the mock core, under a paused clock: the presses' delay,
// the connection test with and without the seat, a failed demo_actuators (not shown), the steps, the
// hand-over to the zone test, and the tour starting afresh.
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

test("a failed demo_actuators is not shown: Connected, and step 2 two seconds after it settled", async () => {
  await withTour({ demo_actuators: { defer: true } }, true, async (page) => {
    await button(page).click();
    await page.clock.runFor(500);
    await expect.poll(() => callsOf(page, "demo_actuators")).toHaveLength(1);
    expect(await button(page).textContent()).toBe("Connecting");
    await page.clock.runFor(1000);
    await expect.poll(() => button(page).textContent()).toBe("Connected");
    await settle(page, "demo_actuators", { err: "No 8-channel configuration found" });
    await page.clock.runFor(1990);
    expect(await heading(page)).toBe("Start Tour 1/5");
    expect(await button(page).textContent()).toBe("Connected");
    await page.clock.runFor(10);
    await expect.poll(() => heading(page)).toBe("Profile Overview 2/5");
    expect(await page.getByRole("alert").count()).toBe(0);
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

// Where the card's line ends, and whether that point lies on a lit part of the picture the step
// shows (its sections drawn with the accent's stroke), in the window's pixels.
const LINE_END = `(async () => {
  const step = Number(document.querySelector(".onboarding-popup").dataset.step);
  const picture = document.querySelector(step === 5 ? "img.onboarding-right" : "img.onboarding-left");
  const svg = new DOMParser().parseFromString(await (await fetch(picture.src)).text(), "image/svg+xml");
  const width = Number(svg.documentElement.getAttribute("viewBox").split(" ")[2]);
  const box = picture.getBoundingClientRect();
  const scale = box.width / width;
  const lit = [...svg.querySelectorAll('rect[stroke="#3d8ad2"]')].map((rect) => {
    const [x, y, w, h] = ["x", "y", "width", "height"].map((name) => Number(rect.getAttribute(name)) * scale);
    return { left: box.left + x, top: box.top + y, right: box.left + x + w, bottom: box.top + y + h };
  });
  const line = document.querySelector(".onboarding-pointer").getBoundingClientRect();
  const end = { x: step === 5 ? line.right : line.left, y: line.top };
  return { end, onLit: lit.some((r) => end.x >= r.left && end.x <= r.right && end.y >= r.top && end.y <= r.bottom) };
})()`;

test.each([{ width: 1360, height: 1055 }, { width: 800, height: 600 }])(
  "at $width x $height each step's line ends on the part of the picture the step names",
  async (size) => {
    await withTour({ demo_actuators: { ok: null } }, true, async (page) => {
      await page.setViewportSize(size);
      try {
        await button(page).click();
        await page.clock.runFor(2500);
        for (const step of [2, 3, 4, 5]) {
          await expect.poll(() => card(page).getAttribute("data-step")).toBe(String(step));
          const { end, onLit } = (await page.evaluate(LINE_END)) as { end: { x: number; y: number }; onLit: boolean };
          expect(onLit, `step ${step}: the line ends at ${JSON.stringify(end)}`).toBe(true);
          if (step < 5) {
            await button(page).click();
            await page.clock.runFor(500);
          }
        }
      } finally {
        await page.setViewportSize({ width: 1360, height: 900 });
      }
    });
  },
);
