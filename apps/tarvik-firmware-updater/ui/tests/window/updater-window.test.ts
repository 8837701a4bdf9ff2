// The built UI in the real updater window: `tarvik-firmware-updater --automation` driven by
// WebKitWebDriver (W3C protocol over HTTP) on a private display, with the board simulated behind the
// hidapi functions and a scripted loopback backend. Run by ctest (label gui) under the GTK shell's
// run-under-display; UPDATER_EXE, RT_HIDAPI_FAKE, FAKE_BACKEND_EXE and CLOSE_WINDOW_EXE name the
// programs.
import { afterEach, expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { firmwareImage, startFakeBackend } from "../../../../ui-testing/fixtures";
import { cleanups, poll as pollEvery, run, runCleanups, startSession, webdriver } from "../../../../ui-testing/webdriver";

const exe = process.env.UPDATER_EXE ?? "";
const hidapiFake = process.env.RT_HIDAPI_FAKE ?? "";
const fakeBackendExe = process.env.FAKE_BACKEND_EXE ?? "";
const closeWindowExe = process.env.CLOSE_WINDOW_EXE ?? "";

afterEach(runCleanups);

const poll = <T>(what: string, probe: () => Promise<T | undefined> | T | undefined, ms = 60_000) =>
  pollEvery(what, probe, ms, 200);

// The scripted backend: answers every request with a tracking id (after `delayMs`).
const startBackend = (delayMs: number) => startFakeBackend(fakeBackendExe, ["--body", '{"tracking_id":5}', "--delay-ms", String(delayMs)]);

interface Updater {
  url: string; // the WebDriver session
  folder: string;
  exitCode: () => string | undefined; // the updater's exit code once it has ended
  parentRan: () => boolean;
}

async function openUpdater(board: object, images: Record<string, Buffer>, backendDelayMs = 0): Promise<Updater> {
  const folder = mkdtempSync(join(tmpdir(), "rt-updater-window-"));
  cleanups.push(() => rmSync(folder, { recursive: true, force: true }));
  writeFileSync(join(folder, "board.json"), JSON.stringify({ board_type: 7, restart_ms: 200, ...board }));
  const marker = join(folder, "parent-ran");
  writeFileSync(join(folder, "parent.sh"), `#!/bin/sh\ntouch '${marker}'\n`);
  chmodSync(join(folder, "parent.sh"), 0o755);
  const options = ["--parent", join(folder, "parent.sh"), "--server-url", await startBackend(backendDelayMs)];
  for (const [option, bytes] of Object.entries(images)) {
    writeFileSync(join(folder, `${option.slice(2)}.bin`), bytes);
    options.push(option, join(folder, `${option.slice(2)}.bin`));
  }
  const exit = join(folder, "exit-code");
  const pidFile = join(folder, "pid");
  // The updater itself, should its wrapper have been killed without passing the signal on.
  cleanups.push(() => {
    if (!existsSync(pidFile) || existsSync(exit)) return;
    try {
      process.kill(Number(readFileSync(pidFile, "utf8")), "SIGKILL");
    } catch {
      // already gone
    }
  });
  const wrapper = join(folder, "updater.sh");
  writeFileSync(
    wrapper,
    `#!/bin/sh\nexport LD_PRELOAD='${hidapiFake}' RT_FAKE_BOARD='${join(folder, "board.json")}' XDG_RUNTIME_DIR='${folder}'\n` +
      // WebKitWebDriver ends the program it started with SIGTERM: pass it on.
      `'${exe}' "$@" ${options.map((o) => `'${o}'`).join(" ")} &\np=$!\necho $p > '${pidFile}'\ntrap 'kill -TERM $p 2>/dev/null' TERM INT HUP\n` +
      `wait $p; rc=$?\nwhile kill -0 $p 2>/dev/null; do wait $p; rc=$?; done\necho $rc > '${exit}'\n`,
  );
  chmodSync(wrapper, 0o755);

  const url = await startSession(wrapper);
  return {
    url,
    folder,
    exitCode: () => (existsSync(exit) ? readFileSync(exit, "utf8").trim() : undefined),
    parentRan: () => existsSync(marker),
  };
}

const pathOf = (url: string) => run(url, "return location.pathname;");
const textsOf = (url: string, css: string) =>
  run(url, `return [...document.querySelectorAll(${JSON.stringify(css)})].map((e) => e.textContent);`) as Promise<string[]>;

// Clicks `css` once it is drawn: a page's path changes before React has drawn its buttons.
// `ends`: the click ends the program, so the window may be gone before the click is answered.
async function click(url: string, css: string, ends = false) {
  const element = await poll(`the element ${css}`, async () => {
    const found = await webdriver("POST", `${url}/element`, { using: "css selector", value: css });
    const id = Object.values(found?.value ?? {})[0];
    return typeof id === "string" ? id : undefined;
  }, 30_000);
  const clicked = await webdriver("POST", `${url}/element/${element}/click`, {});
  if (ends && clicked.value?.error === "no such window") return;
  expect(clicked.value ?? null, JSON.stringify(clicked)).toBeNull();
}

const waitPath = (url: string, path: string, ms?: number) =>
  poll(`the page ${path}`, async () => ((await pathOf(url)) === path ? path : undefined), ms);

// Records, in the page, the highest value each bar showed and every status text.
const WATCH_BARS = `
  window.__seen = { bars: {}, statuses: [] };
  const look = () => {
    for (const bar of document.querySelectorAll("[data-testid=bar]")) {
      const title = bar.querySelector(".bar-title").textContent;
      const value = parseInt(bar.querySelector(".bar-value").textContent, 10);
      window.__seen.bars[title] = Math.max(window.__seen.bars[title] ?? 0, value);
    }
    const status = document.querySelector("[data-testid=status]")?.textContent;
    if (status && window.__seen.statuses.at(-1) !== status) window.__seen.statuses.push(status);
  };
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
  return true;`;

function xdotool(...args: string[]): string {
  try {
    return execFileSync("xdotool", args, { encoding: "utf8" }).trim();
  } catch {
    return "";
  }
}

const QVX_IMAGES = {
  "--qvx-mcu": firmwareImage(0x02, [3, 2, 0]),
  "--qvx-mcu-bk": firmwareImage(0x06, [3, 2, 0]),
  "--qvx-fpga": firmwareImage(0x01, [2, 1, 0]),
};

test("confirm, watch the three bars reach 100, /done shows the new versions, RETURN starts the parent", async () => {
  const updater = await openUpdater({ mcu_main: "3.1.0", mcu_backup: "3.1.0", fpga: "2.0.1" }, QVX_IMAGES);
  // What the user sees first: the window loaded the root path, which leads to the confirmation.
  await waitPath(updater.url, "/confirm");
  expect(await run(updater.url, 'return performance.getEntriesByType("navigation")[0]?.name;')).toBe("app://localhost/");
  // The window asks for no place of its own: the window manager places it.
  const window = xdotool("search", "--name", "^TarvikHaptics Firmware Updater$").split("\n")[0];
  const hints = execFileSync("xprop", ["-id", window, "WM_NORMAL_HINTS"], { encoding: "utf8" });
  expect(hints).toContain("window gravity");
  expect(hints).not.toContain("specified location");
  await poll("the board's versions", async () => {
    const rows = await textsOf(updater.url, "[data-testid=version-row]");
    return rows.length === 3 ? rows : undefined;
  }).then((rows) => expect(rows).toEqual(["MCU Firmware:3.1.03.2.0", "Backup MCU Firmware:3.1.03.2.0", "FPGA Firmware:2.0.12.1.0"]));

  expect(await run(updater.url, WATCH_BARS)).toBe(true);
  await click(updater.url, "button.primary");
  await waitPath(updater.url, "/done", 120_000);
  const seen = await run(updater.url, "return window.__seen;");
  expect(seen.bars).toEqual({ "MCU ": 100, "Backup MCU ": 100, "FPGA ": 100 });
  expect(seen.statuses, JSON.stringify(seen.statuses)).toEqual(
    expect.arrayContaining(["Preparing update...", "Updating MCU...", "Updating Backup MCU...", "Updating FPGA..."]),
  );

  // The versions read from the updated board, each up to date.
  await poll("the new versions", async () => {
    const rows = await textsOf(updater.url, "[data-testid=version-row]");
    return rows.join("|") === "MCU Firmware:3.2.0|Backup MCU Firmware:3.2.0|FPGA Firmware:2.1.0" ? rows : undefined;
  });
  expect(await textsOf(updater.url, ".chip-target")).toEqual([]);

  await click(updater.url, "button.primary", true);
  await poll("the updater's end", () => updater.exitCode());
  expect(updater.exitCode()).toBe("0");
  await poll("the parent program", () => (updater.parentRan() ? true : undefined), 20_000);
}, 240_000);

test("an acknowledgement failure leads to /error; RETRY gives a fresh /confirm and a new run", async () => {
  const updater = await openUpdater(
    { faults: [{ kind: "ack_status", skip: 1, status: 0x00200000 }] },
    { "--qvx-mcu": firmwareImage(0x02, [3, 2, 0]) },
  );
  await waitPath(updater.url, "/confirm");
  await poll("the board type", async () => ((await textsOf(updater.url, "[data-testid=board-type]"))[0] === "QVX2" ? true : undefined));
  // The page may call the updater's commands, but no window change and no opening of a file address.
  const refusals = await webdriver("POST", `${updater.url}/execute/async`, {
    script: `const done = arguments[arguments.length - 1];
      const outcome = (call) => call.then(() => "done", (error) => String(error));
      Promise.all([
        outcome(window.__RT__.invoke("window.set_title", { title: "x" })),
        outcome(window.__RT__.invoke("window.close")),
        outcome(window.__RT__.invoke("shell.open", { path: "file:///etc/hostname" })),
        outcome(window.__RT__.invoke("window.title")),
      ]).then(done);`,
    args: [],
  });
  expect(refusals.value.slice(0, 2)).toEqual([
    expect.stringContaining("window.set_title not allowed (window main)"),
    expect.stringContaining("window.close not allowed (window main)"),
  ]);
  expect(refusals.value[2]).not.toBe("done");
  expect(refusals.value[3]).toBe("done");

  await click(updater.url, "button.primary");
  await waitPath(updater.url, "/error", 120_000);

  // RETRY is free once the failed run has ended; it leads to the confirmation page, which reads the
  // board again (the marker is gone with the old page's content).
  await run(updater.url, 'document.querySelector("[data-testid=board-type]")?.setAttribute("data-old", "1"); return true;');
  await poll("RETRY enabled", async () => ((await run(updater.url, 'return document.querySelector("button.primary").disabled;')) === false ? true : undefined));
  await click(updater.url, "button.primary");
  await waitPath(updater.url, "/confirm");
  await poll("a fresh board record", async () => ((await textsOf(updater.url, "[data-testid=board-type]"))[0] === "QVX2" ? true : undefined));
  expect(await textsOf(updater.url, "[data-testid=version-row]")).toEqual(["MCU Firmware:3.1.03.2.0", "Backup MCU Firmware:3.1.0",
    "FPGA Firmware:2.0.1"]);

  // The fault was a single one: the new run goes through.
  await click(updater.url, "button.primary");
  await waitPath(updater.url, "/done", 120_000);
  expect(updater.exitCode()).toBeUndefined();

  // No update runs: closing the window ends the updater at once, with 0, and starts nothing.
  const window = xdotool("search", "--name", "^TarvikHaptics Firmware Updater$").split("\n")[0];
  execFileSync(closeWindowExe, [window]);
  await poll("the updater's end", () => updater.exitCode(), 30_000);
  expect(updater.exitCode()).toBe("0");
  expect(updater.parentRan()).toBe(false);
}, 240_000);


test("closing the window while an update runs asks first; keeping it open goes on, closing anyway ends with 0", async () => {
  // The backend answers slowly, so the run is still at its first image while the window is closed.
  const updater = await openUpdater({}, { "--qvx-mcu": firmwareImage(0x02, [3, 2, 0]) }, 20_000);
  await waitPath(updater.url, "/confirm");
  await click(updater.url, "button.primary");
  await waitPath(updater.url, "/update-process");
  const window = await poll("the updater's window", () => xdotool("search", "--name", "^TarvikHaptics Firmware Updater$").split("\n")[0] || undefined);
  // The run has begun (the board is read; the backend's answer is still pending).
  await poll("the run's start", async () =>
    (await textsOf(updater.url, "[data-testid=status]"))[0] === "Updating MCU..." ? true : undefined,
  );

  const ask = async () => {
    execFileSync(closeWindowExe, [window]);
    return poll("the question", () => xdotool("search", "--name", "^Firmware update in progress$").split("\n")[0] || undefined, 30_000);
  };
  let question = await ask();
  xdotool("windowfocus", "--sync", question);
  xdotool("key", "--clearmodifiers", "Escape");
  await poll("the question gone", () => (xdotool("search", "--name", "^Firmware update in progress$") === "" ? true : undefined), 30_000);
  expect(updater.exitCode()).toBeUndefined();
  expect(await pathOf(updater.url)).toBe("/update-process");

  question = await ask();
  xdotool("windowfocus", "--sync", question);
  xdotool("key", "--clearmodifiers", "alt+c");
  await poll("the updater's end", () => updater.exitCode(), 30_000);
  expect(updater.exitCode()).toBe("0");
  expect(updater.parentRan()).toBe(false);
}, 240_000);

test("closing the window while a failed run reports to the backend ends the updater at once, without asking", async () => {
  // An image for the other board fails once the backend has registered it; the backend answers the
  // failure's report 15 s late. The board has been let go before that report.
  const image = firmwareImage(0x02, [3, 2, 0]);
  image[15] = 6;
  const updater = await openUpdater({}, { "--qvx-mcu": image }, 15_000);
  await waitPath(updater.url, "/confirm");
  await click(updater.url, "button.primary");
  await waitPath(updater.url, "/error", 60_000);
  expect(await run(updater.url, 'return document.querySelector("#retry-wait") !== null;')).toBe(true);
  const window = await poll("the updater's window", () => xdotool("search", "--name", "^TarvikHaptics Firmware Updater$").split("\n")[0] || undefined);

  execFileSync(closeWindowExe, [window]);
  await poll("the updater's end", () => updater.exitCode(), 10_000);
  expect(updater.exitCode()).toBe("0");
  expect(xdotool("search", "--name", "^Firmware update in progress$")).toBe("");
  expect(updater.parentRan()).toBe(false);
}, 240_000);
