// The pages in the real window at its smallest size and at 1024 x 768: nothing drawn over anything
// else, no text cut off, nothing outside the window, a bar on every box that scrolls (the web view's
// own bars show only while scrolling), the seat clear of the panels (layoutAudit.ts).
import { expect, test } from "vitest";
import { layoutAuditScript } from "../pages/layoutAudit";
import { navigate, openWindow, poll, resizePage, run, text } from "./driver";

// Each page with the title that shows it has loaded, and whether the seat behind it must stay clear
// (the settings page shows none, the zone test's seat carries the zones' buttons).
const PAGES: [string, string, boolean][] = [
  ["/", "General Setup", true],
  ["/effects/seat/", "Effects", true],
  ["/effects/tune-effect/back/wheelSlip/", "Wheelslip", true],
  ["/preset-manager/new/", "New Preset", true],
  ["/settings/", "Settings", false],
  ["/zone-testing/", "Zone Testing", false],
  ["/telemetry-recording/", "Telemetry Recording", true],
];

const SETTLED = `return document.getAnimations().every((a) =>
  a.playState !== "running" || a.effect?.getComputedTiming().iterations === Infinity);`;

test("every page fits the window at 800 x 600 and at 1024 x 768", async () => {
  const url = await openWindow({ present: true });
  for (const [width, height] of [[800, 600], [1024, 768]]) {
    await resizePage(url, width, height);
    for (const [path, title, seat] of PAGES) {
      await navigate(url, path);
      await poll(title, () => text(url, "h1.page-title").then((t) => (t === title ? t : undefined)), 60_000);
      // The page's own data have come in and its entrances have ended.
      if (path === "/effects/seat/") await poll("the effects", () => text(url, "[role=switch][aria-label=Engine]"), 60_000);
      if (path === "/settings/") await poll("the board's rows", () => text(url, "[data-row=SN]"), 60_000);
      await poll("the page at rest", async () => ((await run(url, SETTLED)) ? true : undefined), 30_000);
      const where = `${path} at ${width} x ${height}`;
      expect(await run(url, "return [innerWidth, innerHeight];"), where).toEqual([width, height]);
      expect(await run(url, layoutAuditScript({ scope: ".frame", ignore: [".select-list"], seat })), where).toEqual([]);
    }
  }
}, 480_000);
