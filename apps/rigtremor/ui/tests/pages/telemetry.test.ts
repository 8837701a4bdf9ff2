// The telemetry recording and graph pages in Chromium against the mock core.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { callsOf, emit, origin, session, settle, usePages } from "./harness";

usePages();

const RECORDING = {
  start_telemetry_recording: { ok: { file_path: "/home/driver/telemetry" } },
  stop_telemetry_recording: { ok: null },
  start_telemetry_replay: { ok: { file_path: "/home/driver/telemetry/lap.jsonl.gz" } },
  stop_telemetry_replay: { ok: null },
  effect_profile_test: { ok: null },
};

async function openRecording(responses: Record<string, unknown> = {}): Promise<Page> {
  const { page } = await session.open({ responses: { ...RECORDING, ...responses } });
  await page.goto(`${origin}/telemetry-recording/`);
  await page.getByRole("heading", { name: "Telemetry Recording" }).waitFor();
  return page;
}

const button = (page: Page, id: string) => page.getByTestId(id);
const titleOf = (page: Page, id: string) => button(page, id).textContent();
// The commands the page sent, in order, without the frame's own calls.
const PAGE_COMMANDS = new Set(Object.keys(RECORDING));
const pageCalls = (page: Page) =>
  page.evaluate(
    (names) => ((window as any).__mockCore.calls as { name: string; args: unknown }[]).filter((call) => names.includes(call.name)),
    [...PAGE_COMMANDS],
  );

describe("recording page", () => {
  test("the page shows its sections and every button starts at Start", async () => {
    const page = await openRecording();
    for (const heading of ["Telemetry Recording", "Play Recording", "Play Effects"]) {
      await page.getByRole("heading", { name: heading, exact: true }).waitFor();
    }
    const subtitles = await page.locator(".page-subtitle").allTextContents();
    expect(subtitles).toEqual([
      "Start/Stop Recording", "Start/Stop Playing", "Play Engine", "Play ABS", "Play Gearshift", "Play Road Feel", "Play WheelSlip",
    ]);
    expect(await page.locator(".outline-button").allTextContents()).toEqual(Array(7).fill("Start"));
  });

  test.each([
    { id: "recording", first: { name: "start_telemetry_recording", args: {} }, second: { name: "stop_telemetry_recording", args: {} } },
    { id: "replaying", first: { name: "start_telemetry_replay", args: {} }, second: { name: "stop_telemetry_replay", args: {} } },
    ...["Engine", "ABS", "Gearshift", "Road Feel", "WheelSlip"].map((name) => ({
      id: `play-${name}`,
      first: { name: "effect_profile_test", args: { fileName: name } },
      second: { name: "stop_telemetry_replay", args: {} },
    })),
  ])("$id toggles with $first.name and $second.name", async ({ id, first, second }) => {
    const page = await openRecording();
    await button(page, id).click();
    expect(await titleOf(page, id)).toBe("Stop");
    await expect.poll(() => pageCalls(page)).toEqual([first]);
    await button(page, id).click();
    expect(await titleOf(page, id)).toBe("Start");
    await expect.poll(() => pageCalls(page)).toEqual([first, second]);
  });

  test("a cancelled replay dialog leaves Stop, reports the rejection, and the next press stops", async () => {
    const page = await openRecording({ start_telemetry_replay: { err: "Failed to get file path" } });
    await button(page, "replaying").click();
    await expect.poll(() => callsOf(page, "analytics.track")).toContainEqual({
      event: "promise_rejected",
      properties: { message: "Failed to get file path", type: "unhandledrejection", module: "" },
    });
    expect(await titleOf(page, "replaying")).toBe("Stop");
    await button(page, "replaying").click();
    await expect.poll(() => callsOf(page, "stop_telemetry_replay")).toHaveLength(1);
    expect(await titleOf(page, "replaying")).toBe("Start");
  });

  test("Stop in one effect row stops the replay once and leaves the other rows as they were", async () => {
    const page = await openRecording();
    await button(page, "play-ABS").click();
    await button(page, "play-Engine").click();
    await button(page, "play-ABS").click();
    await expect.poll(() => pageCalls(page)).toEqual([
      { name: "effect_profile_test", args: { fileName: "ABS" } },
      { name: "effect_profile_test", args: { fileName: "Engine" } },
      { name: "stop_telemetry_replay", args: {} },
    ]);
    expect(await titleOf(page, "play-ABS")).toBe("Start");
    expect(await titleOf(page, "play-Engine")).toBe("Stop");
  });

  test("a replay that ends by itself turns back the rows that were playing, not one whose dialog is open", async () => {
    const page = await openRecording({ start_telemetry_replay: { defer: true } });
    await expect.poll(() => page.evaluate(() => (window as any).__mockCore.listenerCount("telemetry_replay_ended"))).toBe(1);
    await button(page, "play-ABS").click();
    await expect.poll(() => callsOf(page, "effect_profile_test")).toHaveLength(1);
    await button(page, "recording").click();
    await button(page, "replaying").click();
    await expect.poll(() => page.evaluate(() => (window as any).__mockCore.pendingCount("start_telemetry_replay"))).toBe(1);
    // The ABS recording ends while the dialog is still open.
    await emit(page, "telemetry_replay_ended", null);
    await expect.poll(() => titleOf(page, "play-ABS")).toBe("Start");
    expect(await titleOf(page, "replaying")).toBe("Stop");
    expect(await titleOf(page, "recording")).toBe("Stop");
    // The chosen file plays under Stop, and the next press stops it.
    await settle(page, "start_telemetry_replay", { ok: { file_path: "/home/driver/telemetry/lap.jsonl.gz" } });
    await button(page, "replaying").click();
    await expect.poll(() => callsOf(page, "stop_telemetry_replay")).toHaveLength(1);
    expect(await titleOf(page, "replaying")).toBe("Start");
    expect(await callsOf(page, "start_telemetry_replay")).toHaveLength(1);

    // Once a start is answered, the end of its replay turns the row back; the next press starts again.
    await button(page, "replaying").click();
    await settle(page, "start_telemetry_replay", { ok: { file_path: "/home/driver/telemetry/lap.jsonl.gz" } });
    await expect.poll(() => page.evaluate(() => (window as any).__mockCore.pendingCount("start_telemetry_replay"))).toBe(0);
    await emit(page, "telemetry_replay_ended", null);
    await expect.poll(() => titleOf(page, "replaying")).toBe("Start");
    await button(page, "play-ABS").click();
    await expect.poll(() => callsOf(page, "effect_profile_test")).toHaveLength(2);
    // The recording's answer is not used: the page shows no folder or other text of it.
    expect(await page.locator(".telemetry-page").textContent()).not.toContain("/home/driver");
  });

  test.each([{ width: 1360, height: 1055 }, { width: 800, height: 600 }])(
    "at $width x $height the panel's sections keep apart, one below the other",
    async (window) => {
      const page = await openRecording();
      try {
        await page.setViewportSize(window);
        await button(page, "recording").click();
        const panel = page.locator(".telemetry-page .panel-body");
        const boxes = await panel.evaluate((element) =>
          [...element.children].map((child) => {
            const { x, y, width, height } = child.getBoundingClientRect();
            return { text: child.textContent, x, y, width, height };
          }),
        );
        const panelBox = (await page.locator(".telemetry-page .components-background").boundingBox())!;
        expect(panelBox.x).toBe(24);
        for (let i = 1; i < boxes.length; ++i) {
          expect(boxes[i].y, `${boxes[i].text} below ${boxes[i - 1].text}`).toBeGreaterThanOrEqual(boxes[i - 1].y + boxes[i - 1].height);
        }
        // The seat beside the panel: layout.test.ts.
        for (const box of boxes) expect(box.x + box.width, `${box.text} within the panel`).toBeLessThanOrEqual(panelBox.x + panelBox.width);
      } finally {
        await page.setViewportSize({ width: 1360, height: 900 });
      }
    },
  );

  test("titles start afresh on a return, and Start then starts a new recording", async () => {
    const page = await openRecording();
    await button(page, "recording").click();
    expect(await titleOf(page, "recording")).toBe("Stop");
    await page.reload();
    await page.getByRole("heading", { name: "Telemetry Recording" }).waitFor();
    expect(await titleOf(page, "recording")).toBe("Start");
    await button(page, "recording").click();
    await expect.poll(() => callsOf(page, "start_telemetry_recording")).toHaveLength(2);
    expect(await callsOf(page, "stop_telemetry_recording")).toHaveLength(0);
  });
});

describe("graph page", () => {
  const PREFIX = "effect_oscillator_settings_";
  const WHEELS = ["Wheel Slip Front Left", "Wheel Slip Front Right", "Wheel Slip Rear Left", "Wheel Slip Rear Right"];
  const box = (page: Page, label: string) => page.getByRole("checkbox", { name: label, exact: true });
  const cardTitles = (page: Page) => page.locator(".chart-card-heading").allTextContents();
  const listeners = (page: Page, suffix: string) =>
    page.evaluate((event) => (window as any).__mockCore.listenerCount(event) as number, PREFIX + suffix);

  async function openGraph(): Promise<Page> {
    const { page } = await session.open();
    await page.goto(`${origin}/graph/`);
    await page.getByRole("heading", { name: "Graph View" }).waitFor();
    return page;
  }

  test("the four wheel-slip charts show at first, each with its own subscription", async () => {
    const page = await openGraph();
    expect(await cardTitles(page)).toEqual(WHEELS);
    for (const suffix of ["wheel_slip_front_left", "wheel_slip_front_right", "wheel_slip_rear_left", "wheel_slip_rear_right"]) {
      await expect.poll(() => listeners(page, suffix)).toBe(1);
    }
    expect(await listeners(page, "abs")).toBe(0);
    const checked = await page.locator(".graph-checkbox").evaluateAll((labels) =>
      labels.map((label) => [label.textContent, (label.querySelector("input") as HTMLInputElement).checked]),
    );
    expect(checked).toEqual([
      ["ABS", false], ["Engine", false], ["Gear Shift", false],
      ...WHEELS.map((label) => [label, true]),
      ["Road Feel Front/Rear Front", false], ["Road Feel Front/Rear Rear", false],
    ]);
    // Every chart is drawn empty: its title and axes, no line.
    expect(await page.locator(".line-chart[data-points='0']").count()).toBe(4);
    expect(await page.locator(".line-chart-series").count()).toBe(0);
  });

  test("checking adds a card in table order; unchecking removes it and its subscription", async () => {
    const page = await openGraph();
    await box(page, "ABS").check();
    await box(page, "Road Feel Front/Rear Rear").check();
    expect(await cardTitles(page)).toEqual(["ABS", ...WHEELS, "Road Feel Front/Rear Rear"]);
    await expect.poll(() => listeners(page, "abs")).toBe(1);

    await box(page, "Wheel Slip Rear Left").uncheck();
    expect(await cardTitles(page)).toEqual(["ABS", "Wheel Slip Front Left", "Wheel Slip Front Right", "Wheel Slip Rear Right", "Road Feel Front/Rear Rear"]);
    await expect.poll(() => listeners(page, "wheel_slip_rear_left")).toBe(0);
    expect(await callsOf(page, "event.unlisten")).toEqual([{ event: `${PREFIX}wheel_slip_rear_left` }]);

    // A new card starts empty.
    await emit(page, `${PREFIX}wheel_slip_rear_right`, { current: { gain: 0.5 } });
    await box(page, "Wheel Slip Rear Right").uncheck();
    await box(page, "Wheel Slip Rear Right").check();
    await expect.poll(() => listeners(page, "wheel_slip_rear_right")).toBe(1);
    expect(await page.locator(`[data-event=${PREFIX}wheel_slip_rear_right] .line-chart`).getAttribute("data-points")).toBe("0");
  });

  test.each([{ width: 1360, height: 1055 }, { width: 800, height: 600 }])(
    "at $width x $height the page covers the window under the header, its cards whole and apart",
    async (window) => {
      const page = await openGraph();
      try {
        await page.setViewportSize(window);
        await box(page, "ABS").check();
        const graph = (await page.locator(".graph-page").boundingBox())!;
        expect(graph).toEqual({ x: 0, y: 0, width: window.width, height: window.height });
        // Nothing of the chair behind shows (made hit-testable to be seen), and the header's controls
        // stay on top.
        await page.addStyleTag({ content: ".page-background, .page-background * { pointer-events: auto !important; }" });
        const top = (x: number, y: number) =>
          page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest(".graph-page, .header-row, .page-background")?.className, [x, y]);
        for (const [x, y] of [[window.width / 2, 40], [window.width / 2, 100], [5, window.height / 2], [window.width / 2, window.height - 5]]) {
          expect(await top(x, y), `at ${x}, ${y}`).not.toBe("page-background");
        }
        expect(await top(window.width / 2, window.height - 5)).toBe("graph-page");
        const menu = (await page.getByRole("button", { name: "Menu", exact: true }).boundingBox())!;
        expect(await top(menu.x + menu.width / 2, menu.y + menu.height / 2)).toBe("header-row");
        const heading = (await page.getByRole("heading", { name: "Graph View" }).boundingBox())!;
        expect(heading.y, "the heading under the header").toBeGreaterThanOrEqual(menu.y + menu.height);

        const cards = await page.locator(".chart-card").evaluateAll((elements) =>
          elements.map((card) => {
            const rect = (element: Element) => {
              const { x, y, width, height } = element.getBoundingClientRect();
              return { x, y, width, height };
            };
            return { card: rect(card), chart: rect(card.querySelector(".line-chart")!), label: card.textContent };
          }),
        );
        expect(cards).toHaveLength(5);
        for (const [i, { card, chart, label }] of cards.entries()) {
          expect(chart.x >= card.x && chart.x + chart.width <= card.x + card.width, `${label}: chart within its card`).toBe(true);
          expect(chart.y >= card.y && chart.y + chart.height <= card.y + card.height, `${label}: chart within its card`).toBe(true);
          expect(card.x + card.width, `${label} in the window`).toBeLessThanOrEqual(window.width);
          for (const other of cards.slice(i + 1)) {
            const apart = card.x + card.width <= other.card.x || other.card.x + other.card.width <= card.x ||
              card.y + card.height <= other.card.y || other.card.y + other.card.height <= card.y;
            expect(apart, `${label} apart from ${other.label}`).toBe(true);
          }
        }
        // Every chart has its axes even without a point.
        expect(await page.locator(".line-chart-axis").count()).toBe(10);
      } finally {
        await page.setViewportSize({ width: 1360, height: 900 });
      }
    },
  );

  test("a chart holds the last 1000 points and leaving the page drops every subscription", async () => {
    const page = await openGraph();
    const event = `${PREFIX}wheel_slip_front_left`;
    await expect.poll(() => listeners(page, "wheel_slip_front_left")).toBe(1);
    const chart = page.locator(`[data-event=${event}] .line-chart`);
    await emit(page, event, { current: { gain: 1.5 } });
    await expect.poll(() => chart.getAttribute("data-points")).toBe("1");
    expect(await chart.locator(".line-chart-series").getAttribute("stroke")).toBe("rgb(75, 192, 192)");
    await page.evaluate((event) => {
      for (let i = 0; i < 1004; ++i) (window as any).__mockCore.emit(event, { current: { gain: (i % 20) / 10 } });
    }, event);
    await expect.poll(() => chart.getAttribute("data-points")).toBe("1000");
    // Other charts are untouched.
    expect(await page.locator(`[data-event=${PREFIX}wheel_slip_rear_left] .line-chart`).getAttribute("data-points")).toBe("0");

    await page.getByRole("button", { name: "Menu", exact: true }).click();
    await page.getByRole("button", { name: "SETUP" }).click();
    await page.getByRole("heading", { name: "Setup" }).waitFor();
    for (const suffix of ["wheel_slip_front_left", "wheel_slip_front_right", "wheel_slip_rear_left", "wheel_slip_rear_right"]) {
      await expect.poll(() => listeners(page, suffix)).toBe(0);
    }
  });
});
