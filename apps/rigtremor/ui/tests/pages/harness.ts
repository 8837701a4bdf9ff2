// Page-test harness: serves the built UI on loopback with the shell's fallbacks, and opens it in
// Debian's Chromium (playwright-core) with the mock core installed before the page's scripts.
import { createServer, type Server } from "node:http";
import { existsSync, readFileSync, statSync } from "node:fs";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import type { AddressInfo } from "node:net";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";

const ui = fileURLToPath(new URL("../..", import.meta.url));
// The build under test: the one CMake embeds (RT_UI_DIST), else `npm run build`'s output.
export const dist = process.env.RT_UI_DIST ?? join(ui, "dist", "generic");
const mockSource = readFileSync(join(ui, "tests", "mock-core.js"), "utf8");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".json": "application/json",
};

function lookup(path: string): string | null {
  const file = normalize(join(dist, path));
  if (!file.startsWith(dist)) return null;
  return existsSync(file) && statSync(file).isFile() ? file : null;
}

// The shell's rule: path, path + ".html", path + "/index.html", then the entry page.
export function startServer(): Promise<{ server: Server; origin: string }> {
  if (!existsSync(join(dist, "index.html"))) throw new Error(`build the UI first (npm run build): ${dist} is empty`);
  const server = createServer((request, response) => {
    if (request.url === RESET_PATH) {
      response.writeHead(200, { "content-type": "text/html" });
      response.end("<!doctype html><title>reset</title>");
      return;
    }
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

// The mock core's update host.
export const UPDATE_HOST = "https://updates.test";

export const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

export function launch(): Promise<Browser> {
  return chromium.launch({ executablePath: process.env.RT_CHROMIUM ?? "/usr/bin/chromium", args: CHROMIUM_FLAGS });
}

export interface PageOptions {
  // Responses that replace the mock core's defaults, by command or operation name.
  responses?: Record<string, unknown>;
  // Local-storage entries present before the page loads (null: absent). The onboarding tour and the
  // chair-variant event are done unless a test says otherwise.
  storage?: Record<string, string | null>;
  // A page of its own with the clock API installed.
  clock?: boolean;
}

export interface OpenedPage {
  page: Page;
  close: () => Promise<void>;
}

// The test's data travel in session storage: the init script seeds local storage from it and the mock
// core reads its responses from it, so one page serves every test of a file (a new page costs seconds
// on a loaded machine).
const INIT_SCRIPT = `(() => {
  const seed = sessionStorage.getItem("__seed");
  if (seed !== null) {
    sessionStorage.removeItem("__seed");
    for (const [key, value] of Object.entries(JSON.parse(seed))) {
      if (value === null) localStorage.removeItem(key);
      else localStorage.setItem(key, value);
    }
  }
})();
var __MOCK_SCRIPT__ = JSON.parse(sessionStorage.getItem("__mockScript") || "{}");
${mockSource}`;

// A blank page of the UI's origin where a test's storage is prepared; not one of the UI's files.
export const RESET_PATH = "/__reset";

export class PageSession {
  private constructor(
    private readonly context: BrowserContext,
    private readonly page: Page,
    private readonly origin: string,
  ) {}

  static async start(browser: Browser, origin: string): Promise<PageSession> {
    const context = await browser.newContext({ viewport: { width: 1360, height: 900 } });
    await context.addInitScript(INIT_SCRIPT);
    const page = await context.newPage();
    page.on("pageerror", (error) => console.error("page error:", error.message));
    return new PageSession(context, page, origin);
  }

  async open(options: PageOptions = {}): Promise<OpenedPage> {
    await this.context.unrouteAll({ behavior: "ignoreErrors" });
    // The update host answers nothing unless a test routes it (a status other than 200 is silent).
    await this.context.route(`${UPDATE_HOST}/**`, (route) => route.fulfill({ status: 404, body: "" }));
    const storage = { showOnboarding: "false", WhitelableType: "generic", ...(options.storage ?? {}) };
    const page = options.clock ? await this.context.newPage() : this.page;
    await page.goto(`${this.origin}${RESET_PATH}`);
    await page.evaluate(
      ([storage, responses]) => {
        localStorage.clear();
        sessionStorage.clear();
        sessionStorage.setItem("__seed", JSON.stringify(storage));
        sessionStorage.setItem("__mockScript", JSON.stringify(responses));
      },
      [storage, options.responses ?? {}] as const,
    );
    if (options.clock) await page.clock.install();
    return { page, close: async () => (options.clock ? page.close() : undefined) };
  }

  // Grants browser permissions (for example the clipboard's) to the UI's origin.
  async grant(permissions: string[]) {
    await this.context.grantPermissions(permissions, { origin: this.origin });
  }

  async stop() {
    await this.context.close();
  }
}

export const callsOf = (page: Page, name: string) =>
  page.evaluate((name) => (window as any).__mockCore.callsOf(name), name) as Promise<any[]>;
export const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([event, payload]) => (window as any).__mockCore.emit(event, payload), [event, payload] as const);
export const respond = (page: Page, name: string, response: unknown) =>
  page.evaluate(([name, response]) => (window as any).__mockCore.respond(name, response), [name, response] as const);
export const settle = (page: Page, name: string, outcome: unknown, index = 0) =>
  page.evaluate(([name, outcome, index]) => (window as any).__mockCore.settle(name, outcome, index), [name, outcome, index] as const);
