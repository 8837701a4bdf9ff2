// Window tests of both programs: a WebKitWebDriver session (W3C protocol over HTTP) on a program
// started through a wrapper script, and the helpers that drive it. Node's own modules only (see
// page-server.ts); a test file runs `runCleanups` after each test.
import { spawn } from "node:child_process";
import { createServer } from "node:net";

const driverExe = process.env.RT_WEBDRIVER ?? "/usr/bin/WebKitWebDriver";

export type Cleanup = () => void | Promise<void>;

// What the test started, ended in reverse order by runCleanups (the test's own first, then its
// programs).
export const cleanups: Cleanup[] = [];

export async function runCleanups(): Promise<void> {
  for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
}

export function freePort(): Promise<number> {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

export async function webdriver(method: string, url: string, body?: unknown): Promise<any> {
  try {
    const response = await fetch(url, {
      method,
      headers: body === undefined ? undefined : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(60_000),
    });
    return await response.json();
  } catch (error) {
    // Which request failed (a time-out alone does not say).
    throw new Error(`WebDriver ${method} ${new URL(url).pathname} ${JSON.stringify(body ?? null).slice(0, 200)}: ${String(error)}`);
  }
}

// Calls `probe` every `everyMs` until it gives a value; throws after `ms` (with the last error seen).
export async function poll<T>(
  what: string,
  probe: () => Promise<T | undefined> | T | undefined,
  ms = 30_000,
  everyMs = 250,
): Promise<T> {
  const until = Date.now() + ms;
  let last: unknown;
  while (Date.now() < until) {
    try {
      const value = await probe();
      if (value !== undefined) return value;
    } catch (error) {
      last = error;
    }
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ""}`);
}

// Starts WebKitWebDriver on a free port and a session on `binary` (given `--automation`); returns the
// session's address. The driver and the session end with the test.
export async function startSession(binary: string): Promise<string> {
  const port = await freePort();
  const driver = spawn(driverExe, [`--port=${port}`], { stdio: "ignore" });
  cleanups.push(() => {
    driver.kill("SIGTERM");
  });
  const base = `http://127.0.0.1:${port}`;
  await poll("WebKitWebDriver", async () => ((await webdriver("GET", `${base}/status`)).value ? true : undefined));
  const session = await webdriver("POST", `${base}/session`, {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } },
  });
  const id = session?.value?.sessionId;
  if (!id) throw new Error(`no WebDriver session: ${JSON.stringify(session)}`);
  const url = `${base}/session/${id}`;
  cleanups.push(async () => {
    await webdriver("DELETE", url).catch(() => undefined);
  });
  return url;
}

// Runs `script` in the page; its return value.
export async function run(url: string, script: string): Promise<any> {
  return (await webdriver("POST", `${url}/execute/sync`, { script, args: [] })).value;
}

// The first element matching the CSS selector (or the XPath), or undefined.
export async function element(url: string, selector: string, using = "css selector"): Promise<string | undefined> {
  const found = await webdriver("POST", `${url}/element`, { using, value: selector });
  // A found element is {"element-6066-…": id}; a miss is an error record, which is no element.
  const id = found?.value && typeof found.value === "object" && !("error" in found.value) ? Object.values(found.value)[0] : undefined;
  return typeof id === "string" ? id : undefined;
}

// The element's rendered text, or undefined while there is no such element.
export async function text(url: string, selector: string, using = "css selector"): Promise<string | undefined> {
  const id = await element(url, selector, using);
  if (id === undefined) return undefined;
  const answer = await webdriver("GET", `${url}/element/${id}/text`);
  return typeof answer.value === "string" ? answer.value : undefined;
}

// Clicks the element once it is there and can be clicked (a menu or card that is still sliding
// in cannot be).
export async function click(url: string, selector: string, using = "css selector"): Promise<void> {
  await poll(`a click on ${selector}`, async () => {
    const id = await element(url, selector, using);
    if (id === undefined) return undefined;
    const answer = await webdriver("POST", `${url}/element/${id}/click`, {});
    if ((answer.value ?? null) !== null) throw new Error(JSON.stringify(answer));
    return true;
  });
}

// Types into the element once it is there.
export async function type(url: string, selector: string, typed: string): Promise<void> {
  const id = await poll(selector, () => element(url, selector));
  const answer = await webdriver("POST", `${url}/element/${id}/value`, { text: typed });
  if ((answer.value ?? null) !== null) throw new Error(`type into ${selector}: ${JSON.stringify(answer)}`);
}
