// A preset created in the real window lands as its file in the profile folder and in the list; the
// selectors it goes through are drawn readably by WebKitGTK.
import { expect, test } from "vitest";
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterWindow, click, element, openWindow, poll, removeFolder, text, type, webdriver } from "./driver";

// Chooses an item of a selector as a user does: opens its list and clicks the item.
async function choose(url: string, name: string, value: string) {
  await click(url, `[role=combobox][aria-label="${name}"]`);
  await click(url, `.select-list[aria-label="${name}"] [role=option][data-value="${value}"]`);
}

// What the window draws for an open selector: its items' texts, and the lowest contrast of any
// item's text, or the field's, on what lies behind it (computed colours, backgrounds laid over one
// another up to the first opaque one).
async function openList(url: string, name: string): Promise<{ items: string[]; contrast: number }> {
  await click(url, `[role=combobox][aria-label="${name}"]`);
  await poll("the list", () => element(url, `.select-list[aria-label="${name}"]`));
  const answer = await webdriver("POST", `${url}/execute/sync`, {
    script: `
      const parse = (text) => { const [r, g, b, a = 1] = (text.match(/[\\d.]+/g) || []).map(Number); return [r, g, b, a]; };
      const luminance = (rgb) => rgb.slice(0, 3).map((v) => { const c = v / 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; })
        .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
      const contrast = (element) => {
        const layers = [];
        for (let at = element; at; at = at.parentElement) {
          const layer = parse(getComputedStyle(at).backgroundColor);
          if (layer[3] > 0) layers.push(layer);
          if (layer[3] >= 1) break;
        }
        let below = layers.length && layers[layers.length - 1][3] >= 1 ? layers.pop() : [22, 26, 29, 1];
        for (const layer of layers.reverse()) below = [0, 1, 2].map((i) => layer[i] * layer[3] + below[i] * (1 - layer[3]));
        const [a, b] = [luminance(parse(getComputedStyle(element).color)), luminance(below)].sort((x, y) => y - x);
        return (a + 0.05) / (b + 0.05);
      };
      const field = document.querySelector('[role=combobox][aria-label="' + arguments[0] + '"] .select-value');
      const options = [...document.querySelectorAll('.select-list[aria-label="' + arguments[0] + '"] [role=option]')];
      return { items: options.map((o) => o.textContent), contrast: Math.min(contrast(field), ...options.map(contrast)) };`,
    args: [name],
  });
  return answer.value;
}

// The home page, or the message the preset manager shows instead.
const homeOrMessage = (url: string) => async () => {
  const message = await text(url, "[role=alert] h3");
  if (message) return `message: ${message}`;
  return text(url, "h1.page-title").then((t) => (t === "General Setup" ? t : undefined));
};

test("create a preset: its file is in the profile folder and it is listed under Custom", async () => {
  const home = mkdtempSync(join(tmpdir(), "rt-home-"));
  afterWindow(() => removeFolder(home));
  const url = await openWindow({ present: false, home });
  await poll("the home page", () => text(url, "h1.page-title").then((t) => (t === "General Setup" ? t : undefined)), 60_000);
  await click(url, "button.outline-button:not([aria-label])");
  await poll("the preset manager", () => text(url, "h1.page-title").then((t) => (t === "New Preset" ? t : undefined)));
  await type(url, "input[aria-label=Title]", "Night Race 2");
  await type(url, "input[aria-label=Author]", "Window Test");
  await choose(url, "Game", "LMU");
  await type(url, "input[aria-label=Tag]", "rain\uE007");
  await click(url, ".preset-actions button:last-child");
  expect(await poll("the home page again", homeOrMessage(url), 60_000)).toBe("General Setup");

  const file = join(home, "Documents", "TarvikHaptics RigTremor Zezuvoz", "config", "Night Race 2.json");
  await poll("the preset file", async () => (existsSync(file) ? true : undefined), 30_000);
  expect(JSON.parse(readFileSync(file, "utf8"))).toMatchObject({
    profileName: "Night Race 2",
    author: "Window Test",
    game: "LMU",
    tags: ["rain"],
    version: 2,
    isFavourite: false,
    effectSets: [],
  });

  // The preset selector, drawn by the page in the window: each item once, every text readable.
  const list = await openList(url, "Preset");
  expect(list.items).toEqual(["Immersive", "Competitive", "Custom"]);
  expect(list.contrast).toBeGreaterThanOrEqual(4.5);
  // Custom lists it.
  await click(url, `.select-list[aria-label=Preset] [role=option][data-value=Custom]`);
  const row = await poll("the listed preset", () =>
    text(url, "ul[aria-label=Presets] button").then((t) => (t?.includes("Night Race 2") ? t : undefined)),
  );
  expect(row).toContain("LMU");
  // A second preset of that title is refused by the core as taken.
  await click(url, "button.outline-button:not([aria-label])");
  await poll("the preset manager", () => text(url, "h1.page-title").then((t) => (t === "New Preset" ? t : undefined)));
  await type(url, "input[aria-label=Title]", "Night Race 2");
  await type(url, "input[aria-label=Author]", "Window Test");
  await choose(url, "Game", "ACC");
  await click(url, ".preset-actions button:last-child");
  // The card fades in: its text reads empty until it shows.
  expect(await poll("the message", () => text(url, "[role=alert] h3").then((t) => t || undefined))).toBe("Title already taken");
  expect(JSON.parse(readFileSync(file, "utf8")).game).toBe("LMU");
}, 150_000);
