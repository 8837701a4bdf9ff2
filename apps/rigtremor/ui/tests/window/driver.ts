// The built UI in the real window: `rigtremor --automation` driven by WebKitWebDriver (W3C protocol
// over HTTP) on a private display, with the board simulated behind the hidapi functions. Run by ctest
// (label gui) under the GTK shell's run-under-display; RIGTREMOR_EXE and RT_HIDAPI_FAKE name the
// program and the simulator library.
import { afterEach, expect } from "vitest";
import { execFileSync, spawn } from "node:child_process";
import { createSocket } from "node:dgram";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { record, type Recording, type Sink } from "./sound";
import { cleanups, click, element, poll, resizePage, run, runCleanups, startSession, text, type, webdriver } from "../../../../ui-testing/webdriver";

export { click, element, poll, resizePage, run, text, type, webdriver };

const exe = process.env.RIGTREMOR_EXE ?? "";
const hidapiFake = process.env.RT_HIDAPI_FAKE ?? "";

afterEach(runCleanups);

// Whether a process still holds a file under `folder` open.
function inUse(folder: string): boolean {
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      for (const fd of readdirSync(`/proc/${pid}/fd`)) {
        if (readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith(`${folder}/`)) return true;
      }
    } catch {
      // gone, or not ours to look at
    }
  }
  return false;
}

// Removes a folder a program wrote to, once no process holds a file in it open: the web view's
// helper processes may still write its data for a while after the program has ended.
export async function removeFolder(folder: string): Promise<void> {
  await poll(`the end of writes into ${folder}`, () => (inUse(folder) ? undefined : true), 60_000).catch(() => undefined);
  rmSync(folder, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

// Runs `cleanup` after the test, once the program and its driver have been ended.
export function afterWindow(cleanup: () => void | Promise<void>): void {
  cleanups.unshift(cleanup);
}

// The firmware check asks the backend once a board is found: a closed loopback port answers at once.
const CLOSED_BACKEND = "http://127.0.0.1:9";

const SEAT_SINK: Sink = {
  name: "seat_haptics",
  rate: 48_000,
  channels: 8,
  channelMap: "front-left,front-right,rear-left,rear-right,front-center,lfe,side-left,side-right",
};

// The sound server of the window opened last with a board, for recording its seat sink.
let seat: { folder: string; env: NodeJS.ProcessEnv } | undefined;

// A private sound server with the seat's eight-channel sink, so that the start-up finds its seat and
// goes on to the board service. Returns the server address for PULSE_SERVER.
async function startSeatSink(folder: string): Promise<string> {
  const runtime = join(folder, "pulse-run");
  mkdirSync(runtime, { mode: 0o700 });
  const server = `unix:${join(runtime, "pulse", "native")}`;
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime, HOME: folder, PULSE_SERVER: server };
  const { name, rate, channels, channelMap } = SEAT_SINK;
  const daemon = spawn(
    "pulseaudio",
    [
      "-n", "--daemonize=no", "--exit-idle-time=-1", "--realtime=no", "--high-priority=no", "--use-pid-file=no",
      `--log-target=file:${join(folder, "pulse.log")}`, "-L", "module-native-protocol-unix",
      "-L", `module-null-sink sink_name=${name} format=float32le rate=${rate} channels=${channels} ` +
        `channel_map=${channelMap} sink_properties="device.description='Tarvik! Haptic Core'"`,
    ],
    { env, stdio: "ignore" },
  );
  cleanups.push(() => {
    seat = undefined;
    daemon.kill("SIGTERM");
  });
  await poll("the seat sink", async () => {
    const sinks = execFileSync("pactl", ["list", "short", "sinks"], { env, stdio: ["ignore", "pipe", "ignore"] });
    return sinks.toString().includes(name) ? true : undefined;
  });
  // A new stream on an idle null sink waits up to 2 s: keep it busy and restart its clock.
  const keepAlive = spawn(
    "pacat",
    ["-d", name, "--raw", "--format=float32le", `--rate=${rate}`, `--channels=${channels}`,
      `--channel-map=${channelMap}`, "--latency-msec=10", "/dev/zero"],
    { env, stdio: "ignore" },
  );
  cleanups.push(() => {
    keepAlive.kill("SIGTERM");
  });
  for (const state of ["1", "0"]) execFileSync("pactl", ["suspend-sink", name, state], { env });
  seat = { folder, env };
  return server;
}

// Records the seat sink of the window opened last with a board, from once sound flows.
export async function recordSeat(): Promise<Recording> {
  expect(seat, "a window with a board").toBeDefined();
  const { folder, env } = seat!;
  const recording = record(SEAT_SINK, join(folder, `seat-${Date.now()}.raw`), env);
  cleanups.push(async () => {
    await recording.stop().catch(() => undefined);
  });
  await poll("the seat recording", async () => (recording.bytes() > 0 ? true : undefined));
  return recording;
}

// The product's folder in Documents (settings, profiles, the UDP games' endpoint file).
const PRODUCT_FOLDER = "TarvikHaptics RigTremor Zezuvoz";

let windowsOpened = 0;

// A UDP port on loopback that nothing holds now.
function freeUdpPort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const socket = createSocket("udp4");
    socket.once("error", reject);
    socket.bind(0, "127.0.0.1", () => {
      const { port } = socket.address();
      socket.close(() => resolve(port));
    });
  });
}

// Points the UDP games' readers of a program whose Documents is `documents` at loopback ports no game
// sends to (unless the test wrote its own endpoint file): a fake game of another test running at the
// same time must not become this program's session, whose effects would reach the seat.
async function privateGamePorts(documents: string): Promise<void> {
  const folder = join(documents, PRODUCT_FOLDER);
  const file = join(folder, "ports.toml");
  if (existsSync(file)) return;
  mkdirSync(folder, { recursive: true });
  let text = '[assetto_corsa]\nip = "auto"\nport = "auto"\n';
  for (const game of ["project_motor_racing", "f1_24", "f1_25"]) {
    text += `\n[${game}]\nip = "127.0.0.1"\nport = ${await freeUdpPort()}\n`;
  }
  writeFileSync(file, text);
}

// Alive, and not a zombie waiting for a parent that may never reap it.
function running(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

// Waits for the program whose wrapper wrote `pidFile` to end; one that hangs in its exit is killed.
async function untilEnded(pidFile: string): Promise<void> {
  const pid = existsSync(pidFile) ? Number(readFileSync(pidFile, "utf8")) : 0;
  if (!(pid > 0)) return;
  const until = Date.now() + 30_000;
  while (running(pid) && Date.now() < until) await new Promise((resolve) => setTimeout(resolve, 100));
  if (running(pid)) process.kill(pid, "SIGKILL");
}

export interface WindowOptions {
  // A simulated board is attached (with the seat's sound sink).
  present: boolean;
  // A home folder of its own: the profile folder is <home>/Documents/<product>/config. Without it the
  // program's Documents is a folder of its own.
  home?: string;
  // More arguments of the program, and more environment variables. Without XDG_DATA_HOME the
  // program gets a data folder of its own (the web view's storage among it): a first start.
  args?: string[];
  env?: Record<string, string>;
  // WebKit's compositing is left to the program, as on a user's desktop (the display wrapper turns
  // it off for the other tests).
  compositing?: boolean;
}

export interface StartedWindow {
  url: string; // the WebDriver session
  // The program's process id.
  pid: () => number;
  // Ends the session and waits for the program to have ended.
  end: () => Promise<void>;
}

// Starts the program as a user does, with a simulated board, in a WebDriver session; the window
// shows whatever the program shows first. The program sees no other test's game: its shared-memory
// games are looked for under a prefix of its own (unless `args` name one) and its UDP readers listen
// on ports of its own.
export async function startWindow({ present, home, args = [], env = {}, compositing = false }: WindowOptions): Promise<StartedWindow> {
  const folder = mkdtempSync(join(tmpdir(), "rt-window-"));
  cleanups.push(() => removeFolder(folder));
  const pulse = present ? `PULSE_SERVER='${await startSeatSink(folder)}' ` : "";
  // A runtime folder of its own: a copy from an earlier test that is still ending holds the
  // single-instance lock in its folder, and would take this start for a second instance.
  const runtime = join(folder, "run");
  mkdirSync(runtime, { mode: 0o700 });
  const documents = home ? join(home, "Documents") : (env.XDG_DOCUMENTS_DIR ?? join(folder, "Documents"));
  await privateGamePorts(documents);
  if (!args.includes("--shm-prefix")) {
    args = ["--shm-prefix", `rt_window_${process.pid}_${++windowsOpened}_`, ...args];
  }
  const vars = {
    XDG_RUNTIME_DIR: runtime,
    XDG_DATA_HOME: join(folder, "data"),
    ...(home ? { HOME: home } : { XDG_DOCUMENTS_DIR: documents }),
    ...env,
  };
  const homeVars = Object.entries(vars).map(([name, value]) => `${name}='${value}' `).join("");
  writeFileSync(join(folder, "board.json"), JSON.stringify({ board_type: 7, present }));
  const wrapper = join(folder, "rigtremor.sh");
  const pidFile = join(folder, "rigtremor.pid");
  writeFileSync(
    wrapper,
    `#!/bin/sh\necho $$ > '${pidFile}'\n${home ? "unset XDG_DOCUMENTS_DIR\n" : ""}${compositing ? "unset WEBKIT_DISABLE_COMPOSITING_MODE\n" : ""}export ${pulse}${homeVars}RIGTREMOR_BACKEND_URL='${CLOSED_BACKEND}' LD_PRELOAD='${hidapiFake}' RT_FAKE_BOARD='${join(folder, "board.json")}'\nexec '${exe}' ${args.map((arg) => `'${arg}' `).join("")}"$@"\n`,
  );
  chmodSync(wrapper, 0o755);

  // The program ends a moment after its session: its folders are removed only once it has gone.
  cleanups.push(() => untilEnded(pidFile));
  const url = await startSession(wrapper);
  return {
    url,
    pid: () => Number(readFileSync(pidFile, "utf8")),
    end: async () => {
      await webdriver("DELETE", url).catch(() => undefined);
      await untilEnded(pidFile);
    },
  };
}

// The document's own address (what the window loaded) and the page's path once the UI shows its
// header, waited for as a user waits for the window.
export async function firstPage(url: string): Promise<{ loaded: string; path: string }> {
  await poll("the header's menu button", () => element(url, "header button[aria-label=Menu]"), 60_000);
  return run(url, 'return { loaded: performance.getEntriesByType("navigation")[0]?.name, path: location.pathname };');
}

// Opens the side menu and, once it has slid in (a click on a moving item can miss it), chooses
// `title`, as a user does.
export async function chooseMenu(url: string, title: string): Promise<void> {
  await click(url, "header button[aria-label=Menu]");
  await poll("the side menu at rest", async () =>
    (await run(url, 'return document.querySelector("nav[aria-label=Menu]") !== null && document.getAnimations().every((a) => a.playState !== "running");'))
      ? true
      : undefined,
  );
  await click(url, `//nav[@aria-label='Menu']//button[contains(@class, 'side-menu-item')][normalize-space(.)='${title}']`, "xpath");
}

// Starts the program on a first start, which shows the onboarding tour, and goes home through the
// side menu; returns the session's address on the home page.
export async function openWindow(options: WindowOptions): Promise<string> {
  const { url } = await startWindow(options);
  expect((await firstPage(url)).path).toBe("/on-boarding/");
  await chooseMenu(url, "SETUP");
  await poll("the home page", async () => ((await run(url, "return location.pathname;")) === "/" ? true : undefined));
  return url;
}

// Loads `path` of the app in the session's window and waits for it to have loaded (a location change
// made by a script can be lost while the page is still loading).
export async function navigate(url: string, path: string): Promise<void> {
  const current = await webdriver("GET", `${url}/url`);
  const answer = await webdriver("POST", `${url}/url`, { url: new URL(path, current.value).href });
  expect(answer.value ?? null, JSON.stringify(answer)).toBeNull();
}
