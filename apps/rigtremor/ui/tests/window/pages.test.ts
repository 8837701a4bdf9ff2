// The settings and telemetry pages in the real window (see driver.ts).
import { expect, test } from "vitest";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { gunzipSync } from "node:zlib";
import { startUpdateHost, type UpdateHostContent } from "../../../../ui-testing/update-host";
import { afterWindow, chooseMenu, click, navigate, openWindow, poll, removeFolder, run, text, webdriver } from "./driver";

const fakegame = process.env.RT_FAKEGAME ?? "";
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// A home of the program's own, removed once the program has ended.
function privateHome(prefix: string): string {
  const home = mkdtempSync(join(tmpdir(), prefix));
  afterWindow(() => removeFolder(home));
  return home;
}

// Calls a command through the page's bridge; resolves with its result, or undefined when it fails.
async function invoke(url: string, name: string): Promise<unknown> {
  const answer = await webdriver("POST", `${url}/execute/async`, {
    script: "const done = arguments[arguments.length - 1]; window.__RT__.invoke(arguments[0], {}).then(done, () => done(null));",
    args: [name],
  });
  return answer.value ?? undefined;
}

async function go(url: string, path: string, heading: string) {
  await navigate(url, path);
  await poll(heading, () => text(url, "h1.page-title").then((t) => (t === heading ? t : undefined)), 60_000);
}

// The system's default mail, phone and web programs of a private home: they write the address they are
// given into a file. The environment makes the program use them.
function recordingOpener(home: string): { env: Record<string, string>; opened: () => string[] } {
  const file = join(home, "opened.txt");
  const handler = join(home, "open-recorder.sh");
  writeFileSync(handler, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${file}'\n`);
  chmodSync(handler, 0o755);
  const data = join(home, "data");
  const config = join(home, "config");
  mkdirSync(join(data, "applications"), { recursive: true });
  mkdirSync(config, { recursive: true });
  writeFileSync(
    join(data, "applications", "rt-open-recorder.desktop"),
    `[Desktop Entry]\nType=Application\nName=Open recorder\nExec=${handler} %u\nNoDisplay=true\n` +
      "MimeType=x-scheme-handler/mailto;x-scheme-handler/tel;x-scheme-handler/http;x-scheme-handler/https;\n",
  );
  writeFileSync(
    join(config, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/mailto=rt-open-recorder.desktop\nx-scheme-handler/tel=rt-open-recorder.desktop\n" +
      "x-scheme-handler/http=rt-open-recorder.desktop\nx-scheme-handler/https=rt-open-recorder.desktop\n",
  );
  return {
    env: { XDG_DATA_HOME: data, XDG_CONFIG_HOME: config },
    opened: () => (existsSync(file) ? readFileSync(file, "utf8").trim().split("\n") : []),
  };
}

// The update host on loopback, ended with the test.
async function updateHost(content: UpdateHostContent): Promise<string> {
  const { origin, server } = await startUpdateHost(content);
  afterWindow(() => new Promise<void>((resolve) => server.close(() => resolve())));
  return origin;
}

test("the support page's buttons reach the system's default programs", async () => {
  const home = privateHome("rt-support-");
  const opener = recordingOpener(home);
  const url = await openWindow({ present: false, home, env: opener.env });
  await chooseMenu(url, "SUPPORT");
  await poll("Support", () => text(url, "h1.page-title").then((t) => (t === "Support" ? t : undefined)), 60_000);
  await click(url, ".outline-button");
  await poll("the mail program", async () => (opener.opened().length >= 1 ? true : undefined));
  expect(opener.opened()).toEqual(["mailto:support@tarvik.com?subject=InApp-Support"]);
  const discord = await poll("the support page's second button", async () => {
    const buttons = await webdriver("POST", `${url}/elements`, { using: "css selector", value: ".outline-button" });
    const second = Array.isArray(buttons.value) ? buttons.value[1] : undefined;
    return second ? (Object.values(second)[0] as string) : undefined;
  });
  await webdriver("POST", `${url}/element/${discord}/click`, {});
  await poll("the browser", async () => (opener.opened().length >= 2 ? true : undefined));
  expect(opener.opened()).toEqual(["mailto:support@tarvik.com?subject=InApp-Support", "https://discord.gg/tarvik"]);
}, 120_000);

test("links in the server notice and in the release notes reach the system's mail, web and phone programs", async () => {
  const home = privateHome("rt-links-");
  const opener = recordingOpener(home);
  const host = await updateHost({
    notice: { content: "# Heads up\n\nA new season: [read more](https://news.example.test/season) or [write](mailto:a@example.test).", skippable: true },
    notes: "# 0.10.2\n\n- Smoother road feel\n\n[All changes](http://changes.example.test/0.10.2) or [call us](tel:0123456)",
  });
  const url = await openWindow({ present: false, home, env: { ...opener.env, RIGTREMOR_UPDATE_HOST: host } });
  // One link at a time: each program is started on its own, so two could write in either order.
  const follow = async (link: string, count: number) => {
    await click(url, link, "xpath");
    await poll(`the program of ${link}`, async () => (opener.opened().length >= count ? true : undefined));
  };
  const notice = "dialog[aria-label=Notice]";
  await follow("//dialog[@aria-label='Notice']//a[normalize-space(.)='write']", 1);
  await follow("//dialog[@aria-label='Notice']//a[normalize-space(.)='read more']", 2);
  await click(url, `${notice} button.contained-button`);

  await chooseMenu(url, "SETTINGS");
  await click(url, "//button[normalize-space(.)='Release Notes']", "xpath");
  await follow("//dialog[@aria-label='Release notes']//a[normalize-space(.)='All changes']", 3);
  await follow("//dialog[@aria-label='Release notes']//a[normalize-space(.)='call us']", 4);
  expect(opener.opened()).toEqual([
    "mailto:a@example.test",
    "https://news.example.test/season",
    "http://changes.example.test/0.10.2",
    "tel:0123456",
  ]);
  // The window stayed where it was.
  expect(await run(url, "return location.pathname;")).toBe("/settings/");
}, 120_000);

// What the self-update dialog showed: every percentage of its bar and its titles, in order.
const WATCH_UPDATE = `
  window.__update = { percents: [], titles: [] };
  const look = () => {
    const dialog = document.querySelector("dialog[aria-label='Application update']");
    if (!dialog) return;
    const seen = window.__update;
    const percent = dialog.querySelector(".progress-text")?.textContent;
    if (percent && seen.percents.at(-1) !== percent) seen.percents.push(percent);
    const title = dialog.querySelector("h2")?.textContent;
    if (title && seen.titles.at(-1) !== title) seen.titles.push(title);
  };
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
  look();
  return true;`;

test("the self-update dialog follows the download of the shell's updater, then its refusal of the package", async () => {
  // A package signed with a key of the test's own: the program's key refuses it once it is in, so
  // nothing is installed.
  const folder = privateHome("rt-update-");
  const bytes = Buffer.alloc(256 * 1024, 7);
  writeFileSync(join(folder, "package.tar.gz"), bytes);
  execFileSync("minisign", ["-G", "-W", "-f", "-p", join(folder, "key.pub"), "-s", join(folder, "key")], { stdio: "ignore" });
  execFileSync("minisign", ["-S", "-s", join(folder, "key"), "-m", join(folder, "package.tar.gz"), "-x", join(folder, "package.minisig")], {
    stdio: "ignore",
  });
  const signature = readFileSync(join(folder, "package.minisig"), "utf8");
  const host = await updateHost({ release: { version: "0.10.3", file: "rigtremor-0.10.3.tar.gz", bytes, signature, steps: 20 } });
  const url = await openWindow({ present: false, home: folder, env: { RIGTREMOR_UPDATE_HOST: host } });

  await click(url, "//*[@data-testid='update-notice']//button[normalize-space(.)='Update']", "xpath");
  expect(await run(url, WATCH_UPDATE)).toBe(true);
  await poll("the refusal", async () => ((await run(url, "return window.__update.titles.at(-1);")) === "Update failed" ? true : undefined), 60_000);
  const seen = await run(url, "return window.__update;");
  // The bar moved with the bytes, then the check refused them.
  expect(seen.percents.map((p: string) => parseInt(p, 10)).some((p: number) => p > 0 && p < 100), JSON.stringify(seen)).toBe(true);
  expect(seen.titles).toEqual(["Update in progress", "Update failed"]);
}, 120_000);

test("a recording started and stopped from /telemetry-recording leaves a complete session file", async () => {
  const home = privateHome("rt-recording-");
  const prefix = `rt-ui-recording-${process.pid}-`;
  const game = spawn(fakegame, ["acc", "--hz", "60", "--seconds", "240", "--shm-prefix", prefix], { stdio: "ignore" });
  afterWindow(() => {
    game.kill("SIGTERM");
  });
  const url = await openWindow({ present: true, home, args: ["--shm-prefix", prefix] });
  await poll("the home page", () => text(url, "h1.page-title"), 60_000);
  // Set up (the seat sink is there) and the fake game's session detected.
  await poll("the game's session", async () => ((await invoke(url, "get_game_id")) === "ACC" ? true : undefined), 90_000);
  await go(url, "/telemetry-recording/", "Telemetry Recording");
  const button = "[data-testid=recording]";
  await click(url, button);
  expect((await text(url, button))?.toLowerCase()).toBe("stop");

  // The running session's file is opened at once.
  const folder = join(home, "Documents", "TarvikHaptics RigTremor Zezuvoz", "telemetry");
  const sessionFiles = () =>
    existsSync(folder) ? readdirSync(folder).filter((name) => name.startsWith("session_") && name.endsWith(".jsonl.gz")) : [];
  const [name] = await poll("the session file", async () => (sessionFiles().length > 0 ? sessionFiles() : undefined));
  const file = join(folder, name);
  await sleep(2000);
  await click(url, button);
  expect((await text(url, button))?.toLowerCase()).toBe("start");

  // Stopping completes the file: a whole gzip member, the session line first, then car states.
  const lines = await poll("the completed file", async () => gunzipSync(readFileSync(file)).toString("utf8").trim().split("\n"));
  expect(lines[0]).toContain('"ACC"');
  expect(lines.length).toBeGreaterThan(10);
  for (const line of lines.slice(1, 5)) expect(JSON.parse(line)).toMatchObject({ game: "ACC", speed_kph: expect.any(Number) });
  const size = statSync(file).size;
  await sleep(1500);
  expect(statSync(file).size).toBe(size);
  expect(sessionFiles()).toEqual([name]);
}, 180_000);
