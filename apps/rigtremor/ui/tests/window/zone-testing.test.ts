// Zone testing in the real window (see driver.ts): what a Test click plays on the seat's sound output.
import { expect, test } from "vitest";
import { click, element, openWindow, poll, recordSeat, text, webdriver } from "./driver";
import { channel, crossingFrequency, peak, seconds, sounding, toneAmplitude, unbroken } from "./sound";

// Zone 3 is the seat's middle-left zone: board channel 4 (the zone number is not the channel).
const ZONE = 3;
const CHANNEL = 4;

// Every change of a zone's look (rows and tiles), in order, kept by the page: a look that lasts a
// moment is seen however slowly the driver polls.
const WATCH_LOOKS = `
  window.__looks = [];
  new MutationObserver((changes) => {
    for (const change of changes) {
      window.__looks.push(change.target.dataset.testid + "=" + change.target.dataset.look);
    }
  }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ["data-look"] });`;

async function looks(url: string): Promise<string[]> {
  return (await webdriver("POST", `${url}/execute/sync`, { script: "return window.__looks;", args: [] })).value;
}

test("Test on Zone 3 plays 100 Hz on channel 4 of the seat only, the tile marked while it vibrates", async () => {
  const url = await openWindow({ present: true });
  // The start-up finds the seat, checks the firmware, then starts the board service: allow for a
  // loaded machine.
  await poll(
    "Seat Connected",
    () => text(url, "[data-testid=connection-badge]").then((t) => (t === "Seat Connected" ? t : undefined)),
    90_000,
  );
  // The user opens the menu and, once it has slid in, picks ZONE TESTING.
  await click(url, "button[aria-label=Menu]");
  await poll("the open menu", async () => {
    const answer = await webdriver("POST", `${url}/execute/sync`, {
      script:
        "const menu = document.querySelector('nav.side-menu.opening');" +
        "return menu !== null && menu.getAnimations().every((a) => a.playState === 'finished');",
      args: [],
    });
    return answer.value === true ? true : undefined;
  });
  await click(url, "//button[contains(@class, 'side-menu-item')][span[text()='ZONE TESTING']]", "xpath");
  await poll("the page", () => text(url, "h1.page-title").then((t) => (t === "Zone Testing" ? t : undefined)), 60_000);
  const tile = `[data-testid=zone-tile-${ZONE}]`;
  await poll("the tiles", () => text(url, tile));
  await webdriver("POST", `${url}/execute/sync`, { script: WATCH_LOOKS, args: [] });

  const recording = await recordSeat();
  await click(url, `button[aria-label="Test Zone ${ZONE}"]`);
  // Marked by the core's start event, unmarked by its end event (3 s, the page's default duration).
  const tileLooks = async () => (await looks(url)).filter((look) => look.startsWith(`zone-tile-${ZONE}=`));
  await poll("the tile marked", async () => ((await tileLooks()).includes(`zone-tile-${ZONE}=vibrating`) ? true : undefined), 60_000);
  const history = await poll("the tile unmarked", async () => {
    const seen = await tileLooks();
    const marked = seen.indexOf(`zone-tile-${ZONE}=vibrating`);
    return seen.slice(marked + 1).some((look) => !look.endsWith("=vibrating")) ? seen : undefined;
  }, 60_000);
  expect(history.at(-1)).not.toBe(`zone-tile-${ZONE}=vibrating`);
  const tileId = await poll("the tile", () => element(url, tile));
  const now = await webdriver("GET", `${url}/element/${tileId}/attribute/data-look`);
  expect(now.value).not.toBe("vibrating");
  // No other zone was marked.
  expect((await looks(url)).filter((look) => look.endsWith("=vibrating") && !look.includes(`-${ZONE}=`))).toEqual([]);

  // The end event comes once the tone has been handed on: record on until what is still buffered
  // has reached the sink.
  const after = recording.seconds();
  await poll("the rest of the tone", async () => (recording.seconds() > after + 1 ? true : undefined), 60_000);
  const recorded = await recording.stop();
  const tone = sounding(channel(recorded, CHANNEL), 0.1);
  expect(tone.length / recorded.rate).toBeGreaterThan(2.5);
  expect(peak(tone)).toBeCloseTo(0.8, 1);
  // Level and pitch where the tone reached the sink unbroken: a loaded machine may leave gaps in it
  // or thin it out for a moment, which would pull a measure over the whole tone down.
  const intact = unbroken(tone, 100, recorded.rate);
  expect(seconds(intact, recorded.rate), "unbroken tone").toBeGreaterThan(0.3);
  expect(toneAmplitude(intact, 100, recorded.rate)).toBeGreaterThan(0.72);
  expect(toneAmplitude(intact, 100, recorded.rate)).toBeLessThan(0.88);
  expect(crossingFrequency(intact, recorded.rate)).toBeGreaterThan(98);
  expect(crossingFrequency(intact, recorded.rate)).toBeLessThan(102);
  for (let other = 0; other < recorded.channels; ++other) {
    if (other !== CHANNEL) expect(peak(channel(recorded, other)), `channel ${other}`).toBeLessThan(1e-4);
  }
}, 180_000);
