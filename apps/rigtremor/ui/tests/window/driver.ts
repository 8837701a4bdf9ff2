// The built UI in the real window: `rigtremor --automation` driven by WebKitWebDriver (W3C protocol
// over HTTP) on a private display, with the board simulated behind the hidapi functions. Run by ctest
// (label gui) under the GTK shell's run-under-display; RIGTREMOR_EXE and RT_HIDAPI_FAKE name the
// program and the simulator library.
import { afterEach, expect } from "vitest";
import { execFileSync, spawn } from "node:child_process";
import { createSocket } from "node:dgram";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { record, type Recording, type Sink } from "./sound";
import { cleanups, element, poll, runCleanups, startSession, webdriver } from "../../../../ui-testing/webdriver";

export { element, poll, webdriver };

const exe = process.env.RIGTREMOR_EXE ?? "";
const hidapiFake = process.env.RT_HIDAPI_FAKE ?? "";

afterEach(runCleanups);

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
  // More arguments of the program, and more environment variables.
  args?: string[];
  env?: Record<string, string>;
}

// Starts the program with a simulated board in a WebDriver session on the home page; returns the
// session's address. The program sees no other test's game: its shared-memory games are looked for
// under a prefix of its own (unless `args` name one) and its UDP readers listen on ports of its own.
export async function openWindow({ present, home, args = [], env = {} }: WindowOptions): Promise<string> {
  const folder = mkdtempSync(join(tmpdir(), "rt-window-"));
  cleanups.push(() => rmSync(folder, { recursive: true, force: true }));
  const pulse = present ? `PULSE_SERVER='${await startSeatSink(folder)}' ` : "";
  // A runtime folder of its own: a copy from an earlier test that is still ending holds the
  // single-instance lock in its folder, and would take this start for a second instance.
  const runtime = join(folder, "run");
  mkdirSync(runtime, { mode: 0o700 });
  const documents = home ? join(home, "Documents") : join(folder, "Documents");
  await privateGamePorts(documents);
  if (!args.includes("--shm-prefix")) {
    args = ["--shm-prefix", `rt_window_${process.pid}_${++windowsOpened}_`, ...args];
  }
  const vars = { XDG_RUNTIME_DIR: runtime, ...(home ? { HOME: home } : { XDG_DOCUMENTS_DIR: documents }), ...env };
  const homeVars = Object.entries(vars).map(([name, value]) => `${name}='${value}' `).join("");
  writeFileSync(join(folder, "board.json"), JSON.stringify({ board_type: 7, present }));
  const wrapper = join(folder, "rigtremor.sh");
  const pidFile = join(folder, "rigtremor.pid");
  writeFileSync(
    wrapper,
    `#!/bin/sh\necho $$ > '${pidFile}'\n${home ? "unset XDG_DOCUMENTS_DIR\n" : ""}export ${pulse}${homeVars}RIGTREMOR_BACKEND_URL='${CLOSED_BACKEND}' LD_PRELOAD='${hidapiFake}' RT_FAKE_BOARD='${join(folder, "board.json")}'\nexec '${exe}' ${args.map((arg) => `'${arg}' `).join("")}"$@"\n`,
  );
  chmodSync(wrapper, 0o755);

  // The program ends a moment after its session: its folders are removed only once it has gone.
  cleanups.push(() => untilEnded(pidFile));
  const url = await startSession(wrapper);
  // A first start shows the onboarding tour (without the badge); the home page is what is checked.
  await webdriver("POST", `${url}/execute/sync`, { script: 'localStorage.setItem("showOnboarding", "false");', args: [] });
  await navigate(url, "/");
  return url;
}

// Loads `path` of the app in the session's window and waits for it to have loaded (a location change
// made by a script can be lost while the page is still loading).
export async function navigate(url: string, path: string): Promise<void> {
  const current = await webdriver("GET", `${url}/url`);
  const answer = await webdriver("POST", `${url}/url`, { url: new URL(path, current.value).href });
  expect(answer.value ?? null, JSON.stringify(answer)).toBeNull();
}

export async function text(url: string, css: string): Promise<string | undefined> {
  const id = await element(url, css);
  if (id === undefined) return undefined;
  const answer = await webdriver("GET", `${url}/element/${id}/text`);
  return typeof answer.value === "string" ? answer.value : undefined;
}

// Clicks the element once it is there.
export async function click(url: string, selector: string, using = "css selector"): Promise<void> {
  const id = await poll(selector, () => element(url, selector, using));
  const answer = await webdriver("POST", `${url}/element/${id}/click`, {});
  expect(answer.value ?? null, JSON.stringify(answer)).toBeNull();
}

// Types into the element once it is there.
export async function type(url: string, css: string, typed: string): Promise<void> {
  const id = await poll(css, () => element(url, css));
  const answer = await webdriver("POST", `${url}/element/${id}/value`, { text: typed });
  expect(answer.value ?? null, JSON.stringify(answer)).toBeNull();
}
