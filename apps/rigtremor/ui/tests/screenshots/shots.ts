// Screenshots of the real windows, run by scripts/screenshots (which prepares the private display,
// sound server, home and programs and names them in the environment): a program started through a
// wrapper in a WebDriver session, its window at the size asked for, and one PNG per page or dialog,
// named after it, taken only while the program runs and the page shows no error.
import { afterEach } from "vitest";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { click, element, poll, resizePage, run, runCleanups, startSession, type, webdriver } from "../../../../ui-testing/webdriver";
import { benchPage } from "./bench";

export { click, element, poll, run, type, webdriver };

afterEach(runCleanups);

export function setting(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (run scripts/screenshots)`);
  return value;
}

export const work = setting("RT_SHOTS_WORK");
const shotsDir = setting("RT_SHOTS_DIR");
const [width, height] = setting("RT_SHOTS_SIZE").split("x").map(Number);

export interface Program {
  url: string; // the WebDriver session
  pidFile: string; // where the wrapper writes the program's process id
  // Throws when the program has ended or its web process has crashed.
  alive: () => void;
  // Waits for the program to end by itself; throws when it ended with a failure.
  ended: () => Promise<void>;
}

const tail = (file: string) => (existsSync(file) ? readFileSync(file, "utf8").split("\n").slice(-30).join("\n") : "");

// Starts `exe` as a user does, with `vars` added to the environment, in a WebDriver session whose
// window then gets the size asked for.
export async function startProgram(name: string, exe: string, args: string[], vars: Record<string, string>): Promise<Program> {
  const folder = join(work, name);
  mkdirSync(folder, { recursive: true });
  const status = join(folder, "exit-status");
  const log = join(folder, "output.log");
  const wrapper = join(folder, "start.sh");
  const exports = Object.entries(vars).map(([key, value]) => `${key}='${value}'`).join(" ");
  writeFileSync(
    wrapper,
    `#!/bin/sh\n${exports ? `export ${exports}\n` : ""}` +
      // WebKitWebDriver ends the program it started with SIGTERM: pass it on.
      `'${exe}' ${args.map((arg) => `'${arg}'`).join(" ")} "$@" >>'${log}' 2>&1 &\np=$!\necho $p > '${join(folder, "pid")}'\n` +
      `trap 'kill -TERM $p 2>/dev/null' TERM INT HUP\n` +
      `wait $p; rc=$?\nwhile kill -0 $p 2>/dev/null; do wait $p; rc=$?; done\necho $rc > '${status}'\n`,
  );
  chmodSync(wrapper, 0o755);
  const url = await startSession(wrapper);
  const alive = () => {
    if (existsSync(status)) throw new Error(`${name} ended with status ${readFileSync(status, "utf8").trim()}:\n${tail(log)}`);
    if (/web process ended/.test(tail(log))) throw new Error(`${name}: its web process crashed:\n${tail(log)}`);
  };
  return {
    url,
    pidFile: join(folder, "pid"),
    alive,
    ended: async () => {
      const code = await poll(`${name}'s end`, () => (existsSync(status) ? readFileSync(status, "utf8").trim() : undefined), 60_000);
      if (code !== "0") throw new Error(`${name} ended with status ${code}:\n${tail(log)}`);
    },
  };
}

// Closes the window titled `title` as its title bar's close button does.
export function closeWindow(title: string): void {
  const window = execFileSync("xdotool", ["search", "--name", `^${title}$`], { encoding: "utf8" }).trim().split("\n")[0];
  execFileSync(setting("CLOSE_WINDOW_EXE"), [window]);
}

// Gives the window's page the size asked for.
export function resize(url: string): Promise<void> {
  return resizePage(url, width, height);
}

// What the page shows in place of a page: our frame's problem or the router's error screen.
const PAGE_ERROR = `
  const problem = document.querySelector("[data-testid=route-problem] h1")?.textContent;
  if (problem) return problem;
  return document.body.innerText.includes("Unexpected Application Error") ? "Unexpected Application Error" : null;`;

// Finite animations (slides, fades) have come to rest; endless ones (spinners) keep running.
const SETTLED = `return document.getAnimations().every((a) =>
  a.playState !== "running" || a.effect?.getComputedTiming().iterations === Infinity);`;

// WebKitGTK takes a window's picture with its next rendering update, which a page at rest never
// makes: an empty element that changes every frame keeps the updates coming while it is taken.
const KEEP_PAINTING = `
  const ticker = document.createElement("div");
  ticker.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none";
  document.documentElement.appendChild(ticker);
  let frame = 0;
  const tick = () => {
    if (!ticker.isConnected) return;
    ticker.style.opacity = frame++ % 2 ? "0.5" : "0.6";
    requestAnimationFrame(tick);
  };
  tick();
  window.__shotTicker = ticker;
  return true;`;
const STOP_PAINTING = "window.__shotTicker?.remove(); return true;";

async function save(url: string, name: string): Promise<void> {
  await run(url, KEEP_PAINTING);
  const answer = await webdriver("GET", `${url}/screenshot`);
  await run(url, STOP_PAINTING);
  if (typeof answer.value !== "string") throw new Error(`${name}: no screenshot: ${JSON.stringify(answer).slice(0, 300)}`);
  mkdirSync(shotsDir, { recursive: true });
  writeFileSync(join(shotsDir, `${name}.png`), Buffer.from(answer.value, "base64"));
  console.log(`screenshots: ${name}.png`);
}

// Saves a picture of the window's page as <name>.png, once its animations have come to rest.
export async function shoot(program: Program, name: string): Promise<void> {
  program.alive();
  const error = await run(program.url, PAGE_ERROR);
  if (error) throw new Error(`${name}: the page shows an error: ${error}`);
  await poll("the page at rest", async () => ((await run(program.url, SETTLED)) ? true : undefined), 10_000, 100).catch(
    () => undefined,
  );
  await benchPage(program, name);
  await save(program.url, name);
}

// Runs a program's visit; when a step fails, the page as it was is saved as <name>-failed.png.
export async function visit(program: Program, name: string, steps: () => Promise<void>): Promise<void> {
  try {
    await steps();
  } catch (error) {
    await save(program.url, `${name}-failed`).catch(() => undefined);
    throw error;
  }
}

// The text the element shows (as the page lays it out), or undefined while there is none.
export const shownText = async (url: string, css: string): Promise<string | undefined> =>
  ((await run(url, `return document.querySelector(${JSON.stringify(css)})?.innerText;`)) as string | null) ?? undefined;

// Waits until the element shows `wanted` (or any text when none is given); returns its text.
export const waitText = (url: string, css: string, wanted?: string, ms = 60_000) =>
  poll(`${css}${wanted ? ` showing "${wanted}"` : ""}`, async () => {
    const shown = await shownText(url, css);
    return shown !== undefined && (wanted === undefined || shown === wanted) ? shown : undefined;
  }, ms);

// What covers the middle of the element (found by CSS or XPath), scrolled into view: nothing (null)
// when a click there reaches it.
const COVERED = `
  const [selector, xpath] = arguments;
  const element = xpath
    ? document.evaluate(selector, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue
    : document.querySelector(selector);
  if (!element) return null;
  element.scrollIntoView({ block: "nearest", inline: "nearest" });
  const box = element.getBoundingClientRect();
  const [x, y] = [box.left + box.width / 2, box.top + box.height / 2];
  // WebKit's click lands on the whole pixel.
  for (const [px, py] of [[x, y], [Math.floor(x), Math.floor(y)]]) {
    const top = document.elementFromPoint(px, py);
    if (top && !element.contains(top) && !top.contains(element)) return top.outerHTML.slice(0, 120);
  }
  return null;`;
const CLICK_IN_PAGE = `
  const [selector, xpath] = arguments;
  const element = xpath
    ? document.evaluate(selector, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue
    : document.querySelector(selector);
  element.click();
  return true;`;

// Clicks the element as a user does. Where the layout lets another element cover it, or leaves it
// where it cannot be clicked (a narrow window), the run says so and clicks the element itself in
// the page, so that it still reaches every page.
export async function press(url: string, selector: string, using = "css selector"): Promise<void> {
  await poll(selector, () => element(url, selector, using));
  const args = [selector, using === "xpath"];
  const cover = await poll(`${selector} at rest`, async () => {
    const first = await webdriver("POST", `${url}/execute/sync`, { script: COVERED, args });
    await new Promise((resolve) => setTimeout(resolve, 100));
    const second = await webdriver("POST", `${url}/execute/sync`, { script: COVERED, args });
    return first.value === second.value ? { value: second.value as string | null } : undefined;
  });
  let trouble = cover.value === null ? null : `is covered by ${cover.value}`;
  if (trouble === null) {
    const failure = await poll(`a click on ${selector}`, async () => {
      const answer = await webdriver("POST", `${url}/element/${await element(url, selector, using)}/click`, {});
      if ((answer.value ?? null) !== null) throw new Error(JSON.stringify(answer.value));
      return "";
    }, 5_000).catch((error: Error) => error.message);
    if (failure === "") return;
    trouble = `cannot be clicked (${failure})`;
  }
  console.log(`screenshots: warning: ${selector} ${trouble}`);
  await webdriver("POST", `${url}/execute/sync`, { script: CLICK_IN_PAGE, args });
}

// Clicks the button showing `title` (as the page writes it, before any upper-casing by style).
export const clickButton = (url: string, title: string, within = "") =>
  press(url, `${within}//button[normalize-space(.)='${title}']`, "xpath");

export const pathOf = (url: string) => run(url, "return location.pathname;") as Promise<string>;
export const waitPath = (url: string, path: string, ms = 60_000) =>
  poll(`the page ${path}`, async () => ((await pathOf(url)) === path ? path : undefined), ms);
