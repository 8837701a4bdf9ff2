// Page tests of both web UIs: the built UI served on loopback with the shell's fallbacks, and the
// flags of Debian's Chromium. Node's own modules only, so that each UI's tests import this folder
// with their own node_modules (playwright-core stays in the UI's harness).
import { createServer, type Server } from "node:http";
import { existsSync, readFileSync, statSync } from "node:fs";
import { extname, join, normalize } from "node:path";
import type { AddressInfo } from "node:net";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".json": "application/json",
};

export interface ServerOptions {
  // A path answered with a blank page of the UI's origin (not one of the UI's files).
  blankPath?: string;
}

// Serves the build in `dist` by the shell's rule: path, path + ".html", path + "/index.html", then
// the entry page.
export function startServer(dist: string, options: ServerOptions = {}): Promise<{ server: Server; origin: string }> {
  if (!existsSync(join(dist, "index.html"))) throw new Error(`build the UI first (npm run build): ${dist} is empty`);
  const lookup = (path: string): string | null => {
    const file = normalize(join(dist, path));
    if (!file.startsWith(dist)) return null;
    return existsSync(file) && statSync(file).isFile() ? file : null;
  };
  const server = createServer((request, response) => {
    if (options.blankPath !== undefined && request.url === options.blankPath) {
      response.writeHead(200, { "content-type": "text/html" });
      response.end("<!doctype html><title>blank</title>");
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

export const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  // Image animations (the chair's SVG animations) stay on their first frame: left running they keep
  // a core half busy painting for as long as a page shows them. No test looks at their frames.
  "--blink-settings=imageAnimationPolicy=2",
];

// What chromium.launch takes: Debian's Chromium (or RT_CHROMIUM) with the flags above.
export function chromiumLaunchOptions(): { executablePath: string; args: string[] } {
  return { executablePath: process.env.RT_CHROMIUM ?? "/usr/bin/chromium", args: CHROMIUM_FLAGS };
}

// How much faster than real time the pages' CSS animations and transitions run. Left at their pace,
// Chromium composites every frame in software (a slide or fade costs a core for half a second) and
// Playwright's clicks wait for moving elements to settle. No test looks at their frames or lengths;
// the UI's own timers and the clock API are not affected.
export const ANIMATION_RATE = 100;

// Runs a page's animations at ANIMATION_RATE, for its document and the ones it loads later, through
// a CDP session of the page (Playwright's, as playwright-core stays in each UI's harness).
export async function quickAnimations(cdp: { send(method: any, params?: any): Promise<unknown> }): Promise<void> {
  // The rate lasts while the domain stays enabled.
  await cdp.send("Animation.enable");
  await cdp.send("Animation.setPlaybackRate", { playbackRate: ANIMATION_RATE });
}
