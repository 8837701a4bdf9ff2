// Page-test harness: serves the built UI on loopback with the shell's fallbacks (a path that names no
// file gets the entry page), and opens it in Debian's Chromium (playwright-core) with the mock core
// installed before the page's scripts.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type Page } from "playwright-core";
import { chromiumLaunchOptions, quickAnimations, startServer as serveBuild } from "../../../../ui-testing/page-server";

const ui = fileURLToPath(new URL("../..", import.meta.url));
// The build under test: the one CMake embeds (RT_UI_DIST), else `npm run build`'s output.
export const dist = process.env.RT_UI_DIST ?? join(ui, "dist", "generic");
const mockSource = readFileSync(join(ui, "tests", "mock-core.js"), "utf8");

export function startServer() {
  return serveBuild(dist);
}

export function launch(): Promise<Browser> {
  return chromium.launch(chromiumLaunchOptions());
}

// A fresh page at `path` whose mock core answers `responses` in place of its defaults.
export async function openPage(browser: Browser, origin: string, path: string, responses: Record<string, unknown> = {}): Promise<Page> {
  const page = await browser.newPage({ viewport: { width: 1100, height: 800 } });
  await quickAnimations(await page.context().newCDPSession(page));
  await page.addInitScript(`var __MOCK_SCRIPT__ = ${JSON.stringify(responses)};\n${mockSource}`);
  page.on("pageerror", (error) => console.error("page error:", error.message));
  await page.goto(`${origin}${path}`);
  return page;
}

export const callsOf = (page: Page, name: string) =>
  page.evaluate((name) => (window as any).__mockCore.callsOf(name), name) as Promise<any[]>;
export const emit = (page: Page, payload: unknown) =>
  page.evaluate((payload) => (window as any).__mockCore.emit("firmware-updater-event", payload), payload);
export const respond = (page: Page, name: string, response: unknown) =>
  page.evaluate(([name, response]) => (window as any).__mockCore.respond(name, response), [name, response] as const);
export const settle = (page: Page, name: string, outcome: unknown) =>
  page.evaluate(([name, outcome]) => (window as any).__mockCore.settle(name, outcome), [name, outcome] as const);
export const listenerCount = (page: Page) =>
  page.evaluate(() => (window as any).__mockCore.listenerCount("firmware-updater-event")) as Promise<number>;
