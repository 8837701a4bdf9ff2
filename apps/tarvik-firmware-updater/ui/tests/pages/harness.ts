// Page-test harness: serves the built UI on loopback with the shell's fallbacks (a path that names no
// file gets the entry page), and opens it in Debian's Chromium (playwright-core) with the mock core
// installed before the page's scripts.
import { createServer, type Server } from "node:http";
import { existsSync, readFileSync, statSync } from "node:fs";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import type { AddressInfo } from "node:net";
import { chromium, type Browser, type Page } from "playwright-core";

const ui = fileURLToPath(new URL("../..", import.meta.url));
// The build under test: the one CMake embeds (RT_UI_DIST), else `npm run build`'s output.
export const dist = process.env.RT_UI_DIST ?? join(ui, "dist", "generic");
const mockSource = readFileSync(join(ui, "tests", "mock-core.js"), "utf8");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
};

function lookup(path: string): string | null {
  const file = normalize(join(dist, path));
  if (!file.startsWith(dist)) return null;
  return existsSync(file) && statSync(file).isFile() ? file : null;
}

export function startServer(): Promise<{ server: Server; origin: string }> {
  if (!existsSync(join(dist, "index.html"))) throw new Error(`build the UI first (npm run build): ${dist} is empty`);
  const server = createServer((request, response) => {
    let path = decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname).replace(/^\//, "");
    if (path === "") path = "index.html";
    const file = lookup(path) ?? lookup(`${path}.html`) ?? lookup(`${path}/index.html`) ?? lookup("index.html")!;
    response.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream", "cache-control": "no-cache" });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as AddressInfo;
      resolve({ server, origin: `http://127.0.0.1:${port}` });
    }),
  );
}

export function launch(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.RT_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--no-first-run"],
  });
}

// A fresh page at `path` whose mock core answers `responses` in place of its defaults.
export async function openPage(browser: Browser, origin: string, path: string, responses: Record<string, unknown> = {}): Promise<Page> {
  const page = await browser.newPage({ viewport: { width: 1100, height: 800 } });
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
