// A preset created in the real window lands as its file in the profile folder and in the list.
import { expect, test } from "vitest";
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterWindow, click, openWindow, poll, removeFolder, text, type, webdriver } from "./driver";

// Chooses a game in the form's selector as a user's choice does (a change event on the select).
async function chooseGame(url: string, game: string) {
  await poll("the game selector", () => text(url, "select[aria-label=Game]").then((t) => (t === undefined ? undefined : true)));
  await webdriver("POST", `${url}/execute/sync`, {
    script:
      "const select = document.querySelector('select[aria-label=Game]'); select.value = arguments[0];" +
      "select.dispatchEvent(new Event('change', { bubbles: true }));",
    args: [game],
  });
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
  await chooseGame(url, "LMU");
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

  // Custom lists it.
  await click(url, "select[aria-label=Preset] option[value=Custom]");
  const row = await poll("the listed preset", () =>
    text(url, "ul[aria-label=Presets] button").then((t) => (t?.includes("Night Race 2") ? t : undefined)),
  );
  expect(row).toContain("LMU");
  // A second preset of that title is refused by the core as taken.
  await click(url, "button.outline-button:not([aria-label])");
  await poll("the preset manager", () => text(url, "h1.page-title").then((t) => (t === "New Preset" ? t : undefined)));
  await type(url, "input[aria-label=Title]", "Night Race 2");
  await type(url, "input[aria-label=Author]", "Window Test");
  await chooseGame(url, "ACC");
  await click(url, ".preset-actions button:last-child");
  // The card fades in: its text reads empty until it shows.
  expect(await poll("the message", () => text(url, "[role=alert] h3").then((t) => t || undefined))).toBe("Title already taken");
  expect(JSON.parse(readFileSync(file, "utf8")).game).toBe("LMU");
}, 150_000);
