// What the window costs on a page at rest: its web page process (WebKitWebProcess) takes at most
// BOUND % of one core, measured over a few seconds once the page has settled. The pages whose
// pictures animate without end (the tour's first step, the effects views) and the home page,
// reached as a user reaches them from the first start. A picture that the web view repaints whole on
// end (an SVG glow animation took about 80 % here) fails; the bound leaves room for a loaded machine,
// where every frame costs more (a page at rest takes about a tenth of a core; scripts/bench window).
import { expect, test } from "vitest";
import { usageOver, webProcessOf } from "../../../../ui-testing/processes";
import { chooseMenu, click, element, firstPage, poll, run, startWindow, text, type } from "./driver";

const BOUND = 35;
const SETTLE_MS = 2000;
const MEASURE_MS = 4000;

const titleIs = (url: string, wanted: string) =>
  poll(wanted, () => text(url, "h1.page-title").then((t) => (t === wanted ? t : undefined)), 60_000);

test("every page with a moving picture takes at most a bounded share of a core", async () => {
  const { url, pid } = await startWindow({ present: true });
  const figures: { page: string; cpu: number }[] = [];
  const measure = async (page: string) => {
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

  // What the user first sees: the tour's first step, over the seat's glows.
  expect((await firstPage(url)).path).toBe("/on-boarding/");
  await poll("the tour's first step", () => text(url, ".onboarding-count").then((t) => (t === "1/5" ? t : undefined)), 60_000);
  await measure("tour, step 1");

  await chooseMenu(url, "SETUP");
  await titleIs(url, "General Setup");
  await measure("home");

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

  for (const view of ["seat", "back"]) {
    await click(url, `button[aria-label='adjust ${view}']:not([disabled])`);
    await titleIs(url, "Effects");
    await measure(`effects, ${view} view`);
    await click(url, "//button[normalize-space(.)='Cancel']", "xpath");
    await click(url, "//*[@aria-label='Warning!']//button[normalize-space(.)='Yes']", "xpath");
    await titleIs(url, "General Setup");
  }

  expect(figures.filter(({ cpu }) => cpu > BOUND), JSON.stringify(figures)).toEqual([]);
}, 240_000);
