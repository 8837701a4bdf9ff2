// Page-test harness: serves the built UI on loopback with the shell's fallbacks, and opens it in
// Debian's Chromium (playwright-core) with the mock core installed before the page's scripts.
// A test file calls usePages() once, then opens its pages through `session` at `origin`.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll } from "vitest";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { chromiumLaunchOptions, quickAnimations, startServer as serveBuild } from "../../../../ui-testing/page-server";

const ui = fileURLToPath(new URL("../..", import.meta.url));
// The build under test: the one CMake embeds (RT_UI_DIST), else `npm run build`'s output.
export const dist = process.env.RT_UI_DIST ?? join(ui, "dist", "generic");
const mockSource = readFileSync(join(ui, "tests", "mock-core.js"), "utf8");

export function startServer() {
  return serveBuild(dist, { blankPath: RESET_PATH });
}

// The mock core's update host.
export const UPDATE_HOST = "https://updates.test";

export function launch(): Promise<Browser> {
  return chromium.launch(chromiumLaunchOptions());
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
    const page = await PageSession.newPage(context);
    return new PageSession(context, page, origin);
  }

  private static async newPage(context: BrowserContext): Promise<Page> {
    const page = await context.newPage();
    await quickAnimations(await context.newCDPSession(page));
    page.on("pageerror", (error) => console.error("page error:", error.message));
    return page;
  }

  async open(options: PageOptions = {}): Promise<OpenedPage> {
    await this.context.unrouteAll({ behavior: "ignoreErrors" });
    // The update host answers nothing unless a test routes it (a status other than 200 is silent).
    await this.context.route(`${UPDATE_HOST}/**`, (route) => route.fulfill({ status: 404, body: "" }));
    const storage = { showOnboarding: "false", WhitelableType: "generic", ...(options.storage ?? {}) };
    const page = options.clock ? await PageSession.newPage(this.context) : this.page;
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
// The page's times (its clock's) of the calls of `name`.
export const timesOf = (page: Page, name: string) =>
  page.evaluate((name) => (window as any).__mockCore.timesOf(name), name) as Promise<number[]>;
export const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([event, payload]) => (window as any).__mockCore.emit(event, payload), [event, payload] as const);
export const respond = (page: Page, name: string, response: unknown) =>
  page.evaluate(([name, response]) => (window as any).__mockCore.respond(name, response), [name, response] as const);
export const settle = (page: Page, name: string, outcome: unknown, index = 0) =>
  page.evaluate(([name, outcome, index]) => (window as any).__mockCore.settle(name, outcome, index), [name, outcome, index] as const);

// Chooses `value` in the selector named `name` as a user does: opens its list, clicks the option.
export async function choose(page: Page, name: string, value: string) {
  await page.getByRole("combobox", { name }).click();
  await page.getByRole("listbox", { name }).locator(`[role=option][data-value="${value}"]`).click();
}
// The value the selector named `name` shows ("" for its placeholder).
export const chosen = (page: Page, name: string) => page.getByRole("combobox", { name }).getAttribute("data-value");

// The server, the browser and the page session of one test file, started before its tests and ended
// after them.
export let origin: string;
export let session: PageSession;

export function usePages(): void {
  let browser: Browser | undefined;
  let stopServer: (() => void) | undefined;
  beforeAll(async () => {
    const started = await startServer();
    origin = started.origin;
    stopServer = () => started.server.close();
    browser = await launch();
    session = await PageSession.start(browser, origin);
  });
  afterAll(async () => {
    await session?.stop();
    await browser?.close();
    stopServer?.();
  });
}
