// The built updater UI in Chromium against the mock core: the confirm → progress → done / error
// flows and the pages' texts.
import { afterAll, beforeAll, expect, test } from "vitest";
import type { Server } from "node:http";
import type { Browser, Page } from "playwright-core";
import { callsOf, emit, launch, listenerCount, openPage, respond, settle, startServer } from "./harness";

let server: Server;
let origin: string;
let browser: Browser;

beforeAll(async () => {
  ({ server, origin } = await startServer());
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
  server?.close();
});

const path = (page: Page) => new URL(page.url()).pathname;
const waitPath = (page: Page, expected: string) => page.waitForFunction((p) => location.pathname === p, expected);
// Texts as the document holds them (trailing blanks kept).
const texts = (page: Page, css: string) => page.locator(css).allTextContents();

async function open(start: string, responses: Record<string, unknown> = {}) {
  const page = await openPage(browser, origin, start, responses);
  return page;
}

// Starts from "/" and presses the confirmation button; returns on the progress page once do_update
// has been called.
async function startUpdate(responses: Record<string, unknown> = {}) {
  const page = await open("/", responses);
  await waitPath(page, "/confirm");
  await page.evaluate(() => sessionStorage.setItem("historyAtConfirm", String(history.length)));
  await page.getByRole("button", { name: "I UNDERSTAND, START UPDATING" }).click();
  await waitPath(page, "/update-process");
  await expect.poll(() => callsOf(page, "do_update").then((c) => c.length)).toBe(1);
  return page;
}

test.each([
  {
    page: "/confirm",
    texts: [
      "Firmware Update Required",
      "Your TarvikHaptics device's firmware needs to be updated.",
      "Don't worry, it will only take a moment.",
      "Device Information",
      "Board Type:",
      "MCU Firmware:",
      "Backup MCU Firmware:",
      "FPGA Firmware:",
      "Before you begin:",
      "Do not unplug your TarvikHaptics device during the update.",
      "Make sure your PC stays powered during the update process.",
      "I UNDERSTAND, START UPDATING",
    ],
  },
  {
    page: "/done",
    texts: ["Your TarvikHaptics device is up to date and ready to use!", "Device Information", "Enjoy your updated device!", "RETURN TO ZEZUVOZ APP"],
  },
  {
    page: "/error",
    texts: [
      "Update didn’t finish",
      "Something went wrong during the firmware update. Follow these steps to recover and try again.",
      "Recovery steps",
      "Unplug the USB cable and turn off your device.",
      "Plug in the power first.",
      "Then plug in the USB cable.",
      "Click Retry Update button",
      "If it still fails, repeat the step a few times. If it continues to fail, contact the TarvikHaptics support.",
      "RETRY UPDATE",
      "CONTACT SUPPORT",
      "Note: Don’t unplug the device during the update process and use a direct USB port (not a USB Hub).",
    ],
  },
])("$page shows its texts", async ({ page: start, texts: expected }) => {
  const page = await open(start);
  await page.getByText(expected[0], { exact: false }).first().waitFor();
  const body = (await page.locator("body").textContent()) ?? "";
  for (const text of expected) expect(body).toContain(text);
  await page.close();
});

test("the confirmation page shows Loading..., then the versions with their targets", async () => {
  const page = await open("/confirm", { board_info: { defer: true } });
  await expect.poll(() => page.getByTestId("board-type").innerText()).toBe("Loading...");
  // The button works before the record has arrived.
  expect(await page.getByRole("button", { name: "I UNDERSTAND, START UPDATING" }).isEnabled()).toBe(true);
  await settle(page, "board_info", {
    ok: {
      board_type: "XQT1",
      current_main_firmware_version: "3.1.0",
      target_main_firmware_version: "3.2.0",
      current_bkup_firmware_version: "3.1.0",
      target_bkup_firmware_version: null,
      current_fpga_firmware_version: null,
      target_fpga_firmware_version: null,
    },
  });
  await expect.poll(() => page.getByTestId("board-type").innerText()).toBe("XQT1");
  expect(await texts(page, "[data-testid=version-row]")).toEqual(["MCU Firmware:3.1.03.2.0", "Backup MCU Firmware:3.1.0"]);
  // A row with a target: arrow and download; without: the check box.
  const row = page.getByTestId("version-row");
  expect(await row.nth(0).getByRole("img").evaluateAll((icons) => icons.map((i) => i.getAttribute("aria-label")))).toEqual([
    "Arrow cool down",
    "Download",
  ]);
  expect(await row.nth(1).getByRole("img").evaluateAll((icons) => icons.map((i) => i.getAttribute("aria-label")))).toEqual(["Check box"]);
  await page.close();
});

test("confirm → progress → done: bars follow the events, done reads the board again, RETURN closes", async () => {
  const page = await startUpdate();
  // board_info, then the subscriptions, then do_update.
  const order = (await page.evaluate(() => (window as any).__mockCore.calls.map((c: any) => c.name))) as string[];
  expect(order.slice(order.lastIndexOf("board_info"))).toEqual(["board_info", "event.listen", "event.listen", "do_update"]);
  expect(await page.getByTestId("status").innerText()).toBe("Preparing update...");
  expect(await texts(page, ".bar-head")).toEqual(["MCU 0%", "Backup MCU 0%", "FPGA 0%"]);

  await emit(page, { type: "StartUpdate", payload: "MainMCU" });
  await emit(page, { type: "Progress", payload: 33 });
  await expect.poll(() => page.getByTestId("status").innerText()).toBe("Updating MCU...");
  await emit(page, { type: "Progress", payload: 140 });
  await emit(page, { type: "UpdateFinished", payload: "MainMCU" });
  await expect.poll(() => page.getByTestId("status").innerText()).toBe("Update completed successfully! : MCU");
  await emit(page, { type: "Progress", payload: 5 });
  await emit(page, { type: "StartUpdate", payload: "BackMCU" });
  await emit(page, { type: "Progress", payload: 67 });
  await expect.poll(() => texts(page, ".bar-value")).toEqual(["100%", "67%", "0%"]);
  expect(await page.locator(".bar-fill").first().getAttribute("style")).toContain("width: 100%");

  await emit(page, { type: "Done" });
  await waitPath(page, "/done");
  expect(await callsOf(page, "event.unlisten")).toHaveLength(1);
  await expect.poll(() => callsOf(page, "board_info").then((c) => c.length)).toBe(3);
  await expect.poll(() => page.getByTestId("board-type").innerText()).toBe("QVX2");
  // Up to date: every row shows the check box, no target.
  expect(await page.locator("[data-testid=version-row] .chip-latest").count()).toBe(3);
  expect(await page.locator(".chip-target").count()).toBe(0);

  await page.getByRole("button", { name: "RETURN TO ZEZUVOZ APP" }).click();
  await expect.poll(() => callsOf(page, "close").then((c) => c.length)).toBe(1);
  expect(await callsOf(page, "do_update")).toHaveLength(1);
  // Every page replaced the last: back does not lead into the progress page again.
  expect(await page.evaluate(() => history.length === Number(sessionStorage.getItem("historyAtConfirm")))).toBe(true);
  await page.goBack().catch(() => undefined);
  expect(path(page)).not.toBe("/update-process");

  await page.close();
});

test("an Error leaves at once; RETRY waits, saying why, for the run's last event and leads to a fresh confirmation", async () => {
  const page = await startUpdate();
  await emit(page, { type: "StartUpdate", payload: "MainMCU" });
  await emit(page, { type: "Error", payload: "Timeout" });
  await waitPath(page, "/error");
  // The progress page lets go of its subscription as it unmounts, a moment after the new path shows.
  await expect.poll(() => listenerCount(page)).toBe(1);
  // The failed run has not ended yet (its report to the backend): no retry yet, and the page says why.
  const retry = page.getByRole("button", { name: "RETRY UPDATE" });
  expect(await retry.isDisabled()).toBe(true);
  const why = page.getByRole("status");
  expect(await why.textContent()).toContain("still reporting to the server");
  expect(await retry.getAttribute("aria-describedby")).toBe(await why.getAttribute("id"));
  await emit(page, { type: "Error", payload: "" });
  await expect.poll(() => retry.isEnabled()).toBe(true);
  expect(await why.count()).toBe(0);
  // The page's own subscription has ended; later events change nothing.
  await emit(page, { type: "Done" });
  await page.waitForTimeout(200);
  expect(path(page)).toBe("/error");
  await retry.click();
  await waitPath(page, "/confirm");
  await expect.poll(() => callsOf(page, "board_info").then((c) => c.length)).toBe(3);
  expect(await callsOf(page, "do_update")).toHaveLength(1);
  await page.close();
});

test("RETRY is free at once when the progress page failed before any run", async () => {
  const page = await open("/", { board_info: { err: "Please Connect Board" } });
  await waitPath(page, "/error");
  const retry = page.getByRole("button", { name: "RETRY UPDATE" });
  expect(await retry.isEnabled()).toBe(true);
  expect(await page.getByRole("status").count()).toBe(0);
  await page.getByRole("button", { name: "CONTACT SUPPORT" }).click();
  await expect.poll(() => callsOf(page, "shell.open")).toEqual([{ path: expect.stringMatching(/^https:\/\//) }]);
  await page.close();
});

test("the progress page: a failed board_info goes to /error without an update, a refused do_update stays", async () => {
  const refused = await startUpdate({ do_update: { err: "update already running" } });
  await refused.waitForTimeout(200);
  expect(path(refused)).toBe("/update-process");
  expect(await refused.getByTestId("status").innerText()).toBe("Preparing update...");
  expect(await texts(refused, ".bar-value")).toEqual(["0%", "0%", "0%"]);
  await refused.close();

  const page = await open("/confirm");
  await page.getByTestId("board-type").getByText("QVX2").waitFor();
  await respond(page, "board_info", { err: "Please Connect Board" });
  await page.getByRole("button", { name: "I UNDERSTAND, START UPDATING" }).click();
  await waitPath(page, "/error");
  expect(await callsOf(page, "do_update")).toHaveLength(0);
  await expect.poll(() => listenerCount(page)).toBe(0);
  await page.close();
});

test("the progress page is never entered without the confirmation; unknown paths are empty", async () => {
  const page = await open("/update-process");
  await waitPath(page, "/confirm");
  expect(await callsOf(page, "do_update")).toHaveLength(0);
  await page.close();

  for (const other of ["/somewhere", "/index.html"]) {
    const empty = await open(other);
    await empty.waitForTimeout(200);
    expect(path(empty), other).toBe(other);
    expect(await empty.locator("#root").innerText(), other).toBe("");
    await empty.close();
  }
});

test("a page that fails shows our own card, whose button leads back to a fresh confirmation", async () => {
  // A board record the page cannot show.
  const page = await open("/", { board_info: { ok: { board_type: { code: 7 } } } });
  const problem = page.getByTestId("route-problem");
  await problem.getByRole("heading", { name: "Something went wrong" }).waitFor();
  expect(await page.getByText("Unexpected Application Error").count()).toBe(0);
  await respond(page, "board_info", { ok: { board_type: "QVX2", current_main_firmware_version: "3.1.0" } });
  await problem.getByRole("button", { name: "BACK TO THE START" }).click();
  await waitPath(page, "/confirm");
  await expect.poll(() => page.getByTestId("board-type").innerText()).toBe("QVX2");
  await page.close();
});

test("type 6: no FPGA row and no FPGA bar; an image's target takes the bar of its label", async () => {
  const info = {
    board_type: "XQT1",
    current_main_firmware_version: "3.1.0",
    target_main_firmware_version: "3.2.0",
    current_bkup_firmware_version: "3.1.0",
    target_bkup_firmware_version: "3.2.0",
    current_fpga_firmware_version: null,
    target_fpga_firmware_version: null,
  };
  const page = await startUpdate({ board_info: { ok: info } });
  expect(await texts(page, ".bar-title")).toEqual(["MCU ", "Backup MCU "]);
  // The backup image first: its percentages go to the backup bar, the main bar waits at 0.
  await emit(page, { type: "StartUpdate", payload: "BackMCU" });
  await emit(page, { type: "Progress", payload: 67 });
  await expect.poll(() => texts(page, ".bar-value")).toEqual(["0%", "67%"]);
  expect(await texts(page, ".bar-title")).toEqual(["MCU ", "Backup MCU "]);
  // A target that has no bar here (the FPGA) fills none.
  await emit(page, { type: "UpdateFinished", payload: "BackMCU" });
  await emit(page, { type: "StartUpdate", payload: "Fpga" });
  await emit(page, { type: "Progress", payload: 50 });
  await emit(page, { type: "UpdateFinished", payload: "Fpga" });
  await expect.poll(() => page.getByTestId("status").innerText()).toBe("Update completed successfully! : FPGA");
  expect(await texts(page, ".bar-head")).toEqual(["MCU 0%", "Backup MCU 67%"]);
  await page.close();
});
