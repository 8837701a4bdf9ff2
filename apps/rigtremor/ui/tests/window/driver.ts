// The built UI in the real window: `rigtremor --automation` driven by WebKitWebDriver (W3C protocol
// over HTTP) on a private display, with the board simulated behind the hidapi functions. Run by ctest
// (label gui) under the GTK shell's run-under-display; RIGTREMOR_EXE and RT_HIDAPI_FAKE name the
// program and the simulator library.
import { afterEach, expect } from "vitest";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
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

export interface WindowOptions {
  // A simulated board is attached (with the seat's sound sink).
  present: boolean;
  // A home folder of its own: the profile folder is <home>/Documents/<product>/config.
  home?: string;
  // More arguments of the program, and more environment variables.
  args?: string[];
  env?: Record<string, string>;
}

// Starts the program with a simulated board in a WebDriver session on the home page; returns the
// session's address.
export async function openWindow({ present, home, args = [], env = {} }: WindowOptions): Promise<string> {
  const folder = mkdtempSync(join(tmpdir(), "rt-window-"));
  cleanups.push(() => rmSync(folder, { recursive: true, force: true }));
  const pulse = present ? `PULSE_SERVER='${await startSeatSink(folder)}' ` : "";
  // A runtime folder of its own: a copy from an earlier test that is still ending holds the
  // single-instance lock in its folder, and would take this start for a second instance.
  const runtime = join(folder, "run");
  mkdirSync(runtime, { mode: 0o700 });
  const vars = { XDG_RUNTIME_DIR: runtime, ...(home ? { HOME: home } : {}), ...env };
  const homeVars = Object.entries(vars).map(([name, value]) => `${name}='${value}' `).join("");
  writeFileSync(join(folder, "board.json"), JSON.stringify({ board_type: 7, present }));
  const wrapper = join(folder, "rigtremor.sh");
  writeFileSync(
    wrapper,
    `#!/bin/sh\n${home ? "unset XDG_DOCUMENTS_DIR\n" : ""}export ${pulse}${homeVars}RIGTREMOR_BACKEND_URL='${CLOSED_BACKEND}' LD_PRELOAD='${hidapiFake}' RT_FAKE_BOARD='${join(folder, "board.json")}'\nexec '${exe}' ${args.map((arg) => `'${arg}' `).join("")}"$@"\n`,
  );
  chmodSync(wrapper, 0o755);

  const url = await startSession(wrapper);
  // A first start shows the onboarding tour (without the badge); the home page is what is checked.
  await webdriver("POST", `${url}/execute/sync`, {
    script: 'localStorage.setItem("showOnboarding", "false"); location.replace("/");',
    args: [],
  });
  return url;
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
