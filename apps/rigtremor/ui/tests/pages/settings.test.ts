// The settings, shortcuts and support pages in Chromium against the mock core, with the release
// notes served by a real HTTP server on loopback.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import type { Page } from "playwright-core";
import { callsOf, origin, respond, session, settle, usePages } from "./harness";

usePages();

// The update host: serves the changelog with the status and body a test sets, or redirects it to
// `movedTo` and serves it there, and logs requests.
let notesHost: { server: Server; origin: string; requests: string[]; status: number; body: string; movedTo: string };

beforeAll(async () => {
  const server = createServer((request: IncomingMessage, response) => {
    notesHost.requests.push(request.url ?? "");
    const path = new URL(request.url ?? "/", "http://x").pathname;
    const headers = { "content-type": "text/markdown; charset=utf-8", "access-control-allow-origin": "*" };
    if (path === "/rigtremor-zezuvoz/changelog.md" && notesHost.movedTo !== "") {
      response.writeHead(302, { ...headers, location: notesHost.movedTo });
      response.end();
      return;
    }
    const isNotes = path === (notesHost.movedTo || "/rigtremor-zezuvoz/changelog.md");
    response.writeHead(isNotes ? notesHost.status : 404, headers);
    response.end(isNotes ? notesHost.body : "not here");
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  notesHost = {
    server,
    origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    requests: [],
    status: 200,
    body: "",
    movedTo: "",
  };
  await session.grant(["clipboard-read", "clipboard-write"]);
});
afterAll(async () => {
  notesHost?.server.close();
});

const QVX2 = {
  board_type: "QVX2",
  board_serial: "0123456789ABCDEF",
  main_firmware_version: "1.4.2",
  backup_firmware_version: "1.4.0",
  fpga_firmware_version: "2.0.7",
};

// The shell operations the settings page asks for, answered.
const SHELL = {
  "app.update_host": { ok: "" }, // set per test to the loopback host
  "autostart.is_enabled": { ok: false },
  "autostart.enable": { ok: null },
  "autostart.disable": { ok: null },
};

async function openSettings(responses: Record<string, unknown> = {}): Promise<Page> {
  const { page } = await session.open({
    responses: { ...SHELL, "app.update_host": { ok: notesHost.origin }, get_board_info: { ok: QVX2 }, ...responses },
  });
  await page.goto(`${origin}/settings/`);
  await page.getByRole("heading", { name: "Settings" }).waitFor();
  return page;
}

const infoRows = (page: Page) =>
  page.getByTestId("settings-info").evaluate((list) =>
    [...list.querySelectorAll(".settings-info-row")].map((row) => row.textContent ?? ""),
  );

const calls = (page: Page) => page.evaluate(() => (window as any).__mockCore.calls.length as number);
const callsSince = (page: Page, from: number) =>
  page.evaluate((from) => ((window as any).__mockCore.calls as { name: string; args: unknown }[]).slice(from), from);

describe("device information rows", () => {
  test.each([
    {
      board: { ok: QVX2 },
      rows: ["Current Version: 0.10.2", "Available Version: UP TO DATE", "Device Type: QVX2",
        "Device M Version: 1.4.2", "Device B Version: 1.4.0", "Device F Version: 2.0.7", "SN: 0123456789ABCDEF"],
    },
    {
      board: { ok: { ...QVX2, board_type: "XQT", fpga_firmware_version: null } },
      rows: ["Current Version: 0.10.2", "Available Version: UP TO DATE", "Device Type: XQT",
        "Device M Version: 1.4.2", "Device B Version: 1.4.0", "SN: 0123456789ABCDEF"],
    },
    {
      board: { ok: { ...QVX2, board_type: "Unknown", backup_firmware_version: null, fpga_firmware_version: null } },
      rows: ["Current Version: 0.10.2", "Available Version: UP TO DATE", "Device Type: Unknown",
        "Device M Version: 1.4.2", "SN: 0123456789ABCDEF"],
    },
    {
      board: { err: "Board not connected" },
      rows: ["Current Version: 0.10.2", "Available Version: UP TO DATE", "Device Type: loading..."],
    },
  ])("$board", async ({ board, rows }) => {
    const page = await openSettings({ get_board_info: board });
    await expect.poll(() => infoRows(page)).toEqual(rows);
    expect(await callsOf(page, "get_board_info")).toHaveLength(1);
  });

  test("Available Version shows the update the home page's check found", async () => {
    const { page } = await session.open({
      responses: {
        ...SHELL,
        "app.update_host": { ok: notesHost.origin },
        get_board_info: { err: "Board not connected" },
        "updater.check": { ok: { available: true, version: "0.11.0", currentVersion: "0.10.2", date: null, body: "" } },
      },
    });
    await page.goto(`${origin}/`);
    await page.getByTestId("update-notice").waitFor();
    await page.getByRole("button", { name: "Menu", exact: true }).click();
    await page.getByRole("button", { name: "SETTINGS" }).click();
    await page.waitForURL(`${origin}/settings/`);
    await expect.poll(() => infoRows(page)).toContain("Available Version: 0.11.0");
  });
});

describe("release notes", () => {
  const dialog = (page: Page) => page.getByRole("alertdialog", { name: "Release notes" });

  test("are read on every visit with a fresh address and shown as Markdown", async () => {
    notesHost.status = 200;
    notesHost.body = "# 0.10.2\n\n## Fixes\n\n- Smoother *road feel*\n\n<script>bad()</script>\n\n[All changes](http://example.com/changes) [File](file:///etc/hostname)";
    notesHost.requests = [];
    const page = await openSettings({ "shell.open": { ok: null } });
    await expect.poll(() => notesHost.requests.length).toBe(1);
    await page.getByRole("button", { name: "Release Notes" }).click();
    await dialog(page).getByRole("heading", { name: "0.10.2" }).waitFor();
    expect(await dialog(page).getByRole("listitem").textContent()).toBe("Smoother road feel");
    expect(await dialog(page).textContent()).toContain("<script>bad()</script>");
    await dialog(page).getByText("File", { exact: true }).click();
    await dialog(page).getByRole("link", { name: "All changes" }).click();
    await expect.poll(() => callsOf(page, "shell.open")).toEqual([{ path: "http://example.com/changes" }]);
    expect(page.context().pages()).toHaveLength(1);
    await dialog(page).getByRole("button", { name: "OKAY" }).click();
    await expect.poll(() => dialog(page).isVisible()).toBe(false);

    await page.reload();
    await expect.poll(() => notesHost.requests.length).toBe(2);
    const [first, second] = notesHost.requests.map((url) => new URL(url, "http://x"));
    for (const url of [first, second]) {
      expect(url.pathname).toBe("/rigtremor-zezuvoz/changelog.md");
      expect(url.search).toMatch(/^\?v=\d{13}$/);
    }
    expect(second.search).not.toBe(first.search);
  });

  test("a redirect of the host is followed", async () => {
    notesHost.status = 200;
    notesHost.body = "# 0.10.3";
    notesHost.movedTo = "/notes/latest.md";
    try {
      const page = await openSettings();
      await page.getByRole("button", { name: "Release Notes" }).click();
      await dialog(page).getByRole("heading", { name: "0.10.3" }).waitFor();
    } finally {
      notesHost.movedTo = "";
    }
  });

  test.each([
    { what: "an error page", status: 503, host: () => notesHost.origin },
    { what: "an unreachable host", status: 200, host: () => "http://127.0.0.1:9" },
  ])("$what leaves the dialog empty", async ({ status, host }) => {
    notesHost.status = status;
    notesHost.body = "# Service Unavailable";
    const page = await openSettings({ "app.update_host": { ok: host() } });
    await page.getByRole("button", { name: "Release Notes" }).click();
    await dialog(page).getByRole("button", { name: "OKAY" }).waitFor();
    expect(await dialog(page).locator(".markdown").innerHTML()).toBe("");
  });
});

describe("Copy Information", () => {
  test.each([
    JSON.stringify({ "0123456789ABCDEF": { board_logs: [], last_connected_at: "2026-12-14T01:00:00Z" } }, null, 2),
    "{}",
  ])("copies the connection history %#", async (history) => {
    const page = await openSettings({ get_all_connected_boards: { ok: history } });
    await page.getByRole("button", { name: "Copy Information" }).click();
    await page.getByRole("button", { name: "✓ Copied!" }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(history);
    // The title turns back after two seconds.
    await page.getByRole("button", { name: "Copy Information" }).waitFor({ timeout: 10_000 });
  });

  test("a failed history read copies nothing", async () => {
    const page = await openSettings({ get_all_connected_boards: { err: "history store: locked" } });
    await page.evaluate(() => navigator.clipboard.writeText("before"));
    await page.getByRole("button", { name: "Copy Information" }).click();
    await expect.poll(() => callsOf(page, "get_all_connected_boards")).toHaveLength(1);
    expect(await page.getByRole("button", { name: "Copy Information" }).count()).toBe(1);
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("before");
  });
});

describe("tray switch", () => {
  const saved = { effectSetName: "Wet Spa", gain: { seat: 55, backrest: 40 }, trayAppEnabled: false };
  const sw = (page: Page) => page.getByRole("switch", { name: "Tray App" });

  test.each([
    { failing: null, expected: ["set_tray_app_enabled", "load_effect_settings", "save_effect_settings"], on: true },
    { failing: "set_tray_app_enabled", expected: ["set_tray_app_enabled"], on: false },
    { failing: "load_effect_settings", expected: ["set_tray_app_enabled", "load_effect_settings"], on: false },
    { failing: "save_effect_settings", expected: ["set_tray_app_enabled", "load_effect_settings", "save_effect_settings"], on: false },
  ])("turning it on with $failing failing", async ({ failing, expected, on }) => {
    const page = await openSettings({
      load_effect_settings: { ok: saved },
      set_tray_app_enabled: { ok: null },
      save_effect_settings: { ok: null },
    });
    await expect.poll(() => callsOf(page, "load_effect_settings")).toHaveLength(2); // holder + page
    expect(await sw(page).getAttribute("aria-checked")).toBe("false");
    if (failing) await respond(page, failing, { err: `${failing} failed` });
    const from = await calls(page);
    await sw(page).click();
    await expect.poll(async () => (await callsSince(page, from)).map((call) => call.name)).toEqual(expected);
    const made = await callsSince(page, from);
    expect(made[0].args).toEqual({ enabled: true });
    if (made[2]) expect(made[2].args).toEqual({ effectsSettings: { ...saved, trayAppEnabled: true } });
    await expect.poll(() => sw(page).getAttribute("aria-checked")).toBe(String(on));
  });

  test("turning it off keeps the saved effect set and gains", async () => {
    const page = await openSettings({
      load_effect_settings: { ok: { ...saved, trayAppEnabled: true } },
      set_tray_app_enabled: { ok: null },
      save_effect_settings: { ok: null },
    });
    await expect.poll(() => sw(page).getAttribute("aria-checked")).toBe("true");
    await sw(page).click();
    await expect.poll(() => sw(page).getAttribute("aria-checked")).toBe("false");
    expect(await callsOf(page, "set_tray_app_enabled")).toEqual([{ enabled: false }]);
    expect(await callsOf(page, "save_effect_settings")).toEqual([{ effectsSettings: saved }]);
  });
});

describe("start-at-login switch", () => {
  const sw = (page: Page) => page.getByRole("switch", { name: "Auto start" });

  test("shows on until the answer, then follows enable and disable", async () => {
    const page = await openSettings({ "autostart.is_enabled": { defer: true } });
    expect(await sw(page).getAttribute("aria-checked")).toBe("true");
    await expect.poll(() => page.evaluate(() => (window as any).__mockCore.pendingCount("autostart.is_enabled"))).toBe(1);
    await settle(page, "autostart.is_enabled", { ok: false });
    await expect.poll(() => sw(page).getAttribute("aria-checked")).toBe("false");

    await respond(page, "autostart.is_enabled", { ok: true });
    await sw(page).click();
    await expect.poll(() => callsOf(page, "autostart.is_enabled")).toHaveLength(2);
    expect(await callsOf(page, "autostart.enable")).toHaveLength(1);
    expect(await sw(page).getAttribute("aria-checked")).toBe("true");

    await respond(page, "autostart.is_enabled", { ok: false });
    await sw(page).click();
    await expect.poll(() => callsOf(page, "autostart.is_enabled")).toHaveLength(3);
    expect(await callsOf(page, "autostart.disable")).toHaveLength(1);
    await expect.poll(() => sw(page).getAttribute("aria-checked")).toBe("false");
  });

  test.each([
    { what: "a failed enable keeps it off", responses: { "autostart.enable": { err: "no entry" } }, after: "false" },
    { what: "a failed question counts as off", responses: { "autostart.is_enabled": { err: "denied" } }, after: "false" },
  ])("$what", async ({ responses, after }) => {
    const page = await openSettings(responses);
    await expect.poll(() => sw(page).getAttribute("aria-checked")).toBe("false");
    await sw(page).click();
    await expect.poll(() => callsOf(page, "autostart.enable")).toHaveLength(1);
    expect(await sw(page).getAttribute("aria-checked")).toBe(after);
  });
});

test("the shortcut overview shows the pause/play keys in a closable item", async () => {
  const page = await openSettings();
  await page.getByRole("button", { name: "See Shortcuts" }).click();
  await page.waitForURL(`${origin}/settings/shortcuts/`);
  const header = page.getByRole("button", { name: "Game Effects" });
  expect(await header.getAttribute("aria-expanded")).toBe("true");
  expect(await page.locator(".shortcut-row").textContent()).toBe("Toggle On/Offcrtlshifte");
  await header.click();
  expect(await page.locator(".shortcut-row").count()).toBe(0);
  await header.click();
  await page.locator(".shortcut-row").waitFor();
});

test("the support page mails the support mailbox and opens the community link", async () => {
  const { page } = await session.open({ responses: { ...SHELL, "shell.open": { ok: null } } });
  await page.goto(`${origin}/support/`);
  await page.getByRole("heading", { name: "Support" }).waitFor();
  await page.getByRole("button", { name: "Send us Feedback" }).click();
  await page.getByRole("button", { name: "Open Discord" }).click();
  await expect.poll(() => callsOf(page, "shell.open")).toEqual([
    { path: "mailto:support@tarvik.com?subject=InApp-Support" },
    { path: "https://discord.gg/tarvik" },
  ]);
});
