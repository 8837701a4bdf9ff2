// What the window costs on a page at rest: its web page process (WebKitWebProcess) takes at most
// BOUND % of one core, measured over a few seconds once the page has settled. The pages whose
// pictures animate without end (the tour's first step, the effects views) and the home page,
// reached as a user reaches them from the first start. A picture that the web view repaints whole on
// end (an SVG glow animation took about 80 % here) fails; the bound leaves room for a loaded machine,
// where every frame costs more (a page at rest takes about a tenth of a core; scripts/bench window).
import { expect, test } from "vitest";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { usageOver, webProcessOf } from "../../../../ui-testing/processes";
import { afterWindow, chooseMenu, click, element, firstPage, poll, removeFolder, run, startWindow, text, type, type WindowOptions } from "./driver";

const BOUND = 35;
const SETTLE_MS = 2000;
const MEASURE_MS = 4000;

const titleIs = (url: string, wanted: string) =>
  poll(wanted, () => text(url, "h1.page-title").then((t) => (t === wanted ? t : undefined)), 60_000);

type Page = "tour, step 1" | "home" | "effects, seat view" | "effects, back view";

// Starts the window on a first start and clicks through to the pages named in `pages` (in the order
// a user meets them: the tour, the home page, a preset of one's own chosen, its effects views);
// returns the web page process's CPU use on each, in % of one core.
async function pageCosts(options: Omit<WindowOptions, "present">, pages: Page[]): Promise<{ page: Page; cpu: number }[]> {
  const { url, pid } = await startWindow({ ...options, present: true });
  const figures: { page: Page; cpu: number }[] = [];
  const measure = async (page: Page) => {
    if (!pages.includes(page)) return;
    await poll(`${page} at rest`, async () =>
      (await run(url, 'return document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getComputedTiming().iterations === Infinity);'))
        ? true
        : undefined,
    );
    await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
    const web = await poll("the web page process", () => webProcessOf(pid()));
    const [usage] = await usageOver([web], MEASURE_MS);
    figures.push({ page, cpu: Math.round(usage.cpuPercent) });
  };
  const done = () => pages.every((page) => figures.some((figure) => figure.page === page));

  // What the user first sees: the tour's first step, over the seat's glows.
  expect((await firstPage(url)).path).toBe("/on-boarding/");
  await poll("the tour's first step", () => text(url, ".onboarding-count").then((t) => (t === "1/5" ? t : undefined)), 60_000);
  await measure("tour, step 1");

  await chooseMenu(url, "SETUP");
  await titleIs(url, "General Setup");
  await measure("home");
  if (done()) return figures;

  // A preset of one's own, chosen: its effects can be adjusted.
  await click(url, "button.outline-button:not([aria-label])");
  await titleIs(url, "New Preset");
  await type(url, "input[aria-label=Title]", "Quiet Window");
  await type(url, "input[aria-label=Author]", "Window Test");
  await click(url, "[role=combobox][aria-label=Game]");
  await click(url, ".select-list[aria-label=Game] [role=option][data-value=ACC]");
  await click(url, ".preset-actions button:last-child");
  await titleIs(url, "General Setup");
  await click(url, "[role=combobox][aria-label=Preset]");
  await click(url, ".select-list[aria-label=Preset] [role=option][data-value=Custom]");
  await click(url, "//ul[@aria-label='Presets']//button[contains(., 'Quiet Window')]", "xpath");
  await poll("the adjust buttons", () => element(url, "button[aria-label='adjust seat']:not([disabled])"));

  for (const view of ["seat", "back"] as const) {
    await click(url, `button[aria-label='adjust ${view}']:not([disabled])`);
    await titleIs(url, "Effects");
    await measure(`effects, ${view} view`);
    if (done()) return figures;
    await click(url, "//button[normalize-space(.)='Cancel']", "xpath");
    await click(url, "//*[@aria-label='Warning!']//button[normalize-space(.)='Yes']", "xpath");
    await titleIs(url, "General Setup");
  }
  return figures;
}

test("every page with a moving picture takes at most a bounded share of a core", async () => {
  const figures = await pageCosts({}, ["tour, step 1", "home", "effects, seat view", "effects, back view"]);
  expect(figures.filter(({ cpu }) => cpu > BOUND), JSON.stringify(figures)).toEqual([]);
}, 240_000);

// Compositing left to the program, as on a desktop: GL here (Xvfb) is emulated on the CPU, where
// composing the window for every frame took two thirds of a core on the tour; the window paints
// without compositing, says so in its log, and its costliest pages keep the same bound.
test("where GL is emulated the window paints without compositing and keeps the bound", async () => {
  const state = mkdtempSync(join(tmpdir(), "rt-window-state-"));
  afterWindow(() => removeFolder(state));
  const figures = await pageCosts(
    { compositing: true, env: { XDG_STATE_HOME: state, RIGTREMOR_LOG: "info" } },
    ["tour, step 1", "effects, seat view"],
  );
  expect(figures.filter(({ cpu }) => cpu > BOUND), JSON.stringify(figures)).toEqual([]);
  const log = readFileSync(join(state, "tarvik", "rigtremor_rCURRENT.log"), "utf8");
  expect(log).toMatch(/the windows paint without compositing: /);
}, 240_000);
