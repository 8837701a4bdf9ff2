// rigtremor's pages and dialogs, visited as a user does on a first start: the tour, the home page
// with its notices, presets, effects, settings, support and zone testing, the self-update. With the
// simulated board, the seat's sink, a fake game, a fake backend and an update host on loopback.
import { test } from "vitest";
import { spawn } from "node:child_process";
import { readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  clickButton,
  closeWindow,
  element,
  pathOf,
  poll,
  press,
  resize,
  setting,
  shoot,
  shownText,
  startProgram,
  type,
  visit,
  waitPath,
  waitText,
  webdriver,
  work,
  type Program,
} from "./shots";
import { benchBaseline } from "./bench";
import { startFakeBackend } from "../../../../ui-testing/fixtures";
import { startUpdateHost } from "../../../../ui-testing/update-host";
import { cleanups } from "../../../../ui-testing/webdriver";

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
// The background's animated pictures (a view switching, the zone test's opening) run this long;
// the page's own animations are waited for by `shoot`.
const PICTURE_ANIMATION_MS = 1500;

// The update host: the feed offers 0.10.3 (the package of the run's own folder, signed with the
// run's key), the server notice and the release notes.
async function startUpdates(): Promise<string> {
  const { origin, server } = await startUpdateHost({
    notice: {
      content: "# Season 3 is here\n\nNew tracks and cars arrive this week. [Read more](https://tarvik.example/season-3)",
      skippable: true,
    },
    notes:
      "# 0.10.2\n\n## New\n\n- Zone testing shows each zone while it vibrates\n- Presets keep their tags\n\n" +
      "## Fixes\n\n- Smoother road feel on kerbs\n- The window opens on the home page\n",
    release: {
      version: "0.10.3",
      file: "rigtremor-0.10.3-linux-x86_64.tar.gz",
      bytes: readFileSync(setting("RT_SHOTS_UPDATE_PACKAGE")),
      signature: readFileSync(setting("RT_SHOTS_UPDATE_SIGNATURE"), "utf8"),
      steps: 40,
    },
  });
  cleanups.push(() => new Promise<void>((resolve) => server.close(() => resolve())));
  return origin;
}

function startGame(prefix: string) {
  const game = spawn(setting("FAKEGAME_EXE"), ["acc", "--hz", "60", "--seconds", "900", "--shm-prefix", prefix], { stdio: "ignore" });
  cleanups.push(() => {
    game.kill("SIGTERM");
  });
}

const titleIs = (app: Program, title: string) => waitText(app.url, "h1.page-title", title);
// Goes to a page by its address, as typed (some pages have no other way in).
async function goTo(app: Program, path: string) {
  const current = await webdriver("GET", `${app.url}/url`);
  await webdriver("POST", `${app.url}/url`, { url: new URL(path, current.value).href });
}
const menu = async (app: Program, item: string) => {
  await press(app.url, "header button[aria-label=Menu]");
  await press(app.url, `//nav[@aria-label='Menu']//button[contains(@class, 'side-menu-item')][normalize-space(.)='${item}']`, "xpath");
  await poll("the menu closed", async () => ((await element(app.url, "nav[aria-label=Menu]")) === undefined ? true : undefined));
};
// Chooses an item of one of the page's selectors: opens its list and clicks the item.
async function choose(app: Program, selector: string, value: string) {
  await press(app.url, `[role=combobox][aria-label=${selector}]`);
  await press(app.url, `.select-list[aria-label=${selector}] [role=option][data-value=${value}]`);
}
const step = (app: Program) => shownText(app.url, ".onboarding-count");

async function tour(app: Program) {
  await waitText(app.url, ".onboarding-count", "1/5");
  await shoot(app, "onboarding-step-1");
  // The connection test passes once the board service has seen the seat; until then it reads "Not
  // Connected" and the user tries again.
  await poll(
    "the connection test",
    async () => {
      await press(app.url, ".onboarding-button:not([disabled])");
      for (let waited = 0; waited < 8000; waited += 250) {
        if ((await step(app)) === "2/5") return true;
        await sleep(250);
      }
      return undefined;
    },
    90_000,
    1000,
  );
  for (let n = 2; n <= 5; ++n) {
    await waitText(app.url, ".onboarding-count", `${n}/5`);
    await shoot(app, `onboarding-step-${n}`);
    await press(app.url, ".onboarding-button");
  }
  await waitPath(app.url, "/zone-testing/");
  await titleIs(app, "Zone Testing");
  await sleep(PICTURE_ANIMATION_MS);
  await shoot(app, "zone-testing-from-onboarding");
  await press(app.url, ".zone-continue");
  await waitPath(app.url, "/");
}

// The home page: each showing brings the server notice over it first, which the user continues past.
async function homeShown(app: Program, shotOfNotice?: string) {
  await titleIs(app, "General Setup");
  await waitText(app.url, "dialog[aria-label=Notice] h1");
  if (shotOfNotice) await shoot(app, shotOfNotice);
  await clickButton(app.url, "CONTINUE", "//dialog[@aria-label='Notice']");
  await poll("the notice gone", async () => ((await element(app.url, "dialog[aria-label=Notice][open]")) ? undefined : true));
}

async function home(app: Program) {
  await homeShown(app, "notice");
  // The running game and the update found make their notices.
  await waitText(app.url, "[data-testid=game-notice] h3");
  await waitText(app.url, "[data-testid=update-notice] h3");
  await shoot(app, "home");
  await press(app.url, "header button[aria-label=Menu]");
  await waitText(app.url, "nav[aria-label=Menu]");
  await shoot(app, "side-menu");
  await press(app.url, "nav[aria-label=Menu] button[aria-label='Close menu']");
  await poll("the menu closed", async () => ((await element(app.url, "nav[aria-label=Menu]")) === undefined ? true : undefined));
}

async function presets(app: Program) {
  // A preset of one's own, based on the built-in one.
  await press(app.url, benchBaseline ? "button[aria-label='Based of']" : "button[aria-label='Based on']");
  await titleIs(app, "Edit Preset");
  await shoot(app, "preset-manager-based-of");
  await clickButton(app.url, "Save");
  await waitText(app.url, ".message-popup h3");
  await shoot(app, "preset-manager-message");
  await type(app.url, "input[aria-label=Title]", "Night Race");
  await type(app.url, "input[aria-label=Author]", "Screenshots");
  await choose(app, "Game", "ACC");
  await clickButton(app.url, "Save");
  await homeShown(app);
  // The user's presets, and the new one chosen.
  await press(app.url, "[role=combobox][aria-label=Preset]");
  await waitText(app.url, ".select-list[aria-label=Preset]");
  await shoot(app, "home-preset-selector");
  await press(app.url, ".select-list[aria-label=Preset] [role=option][data-value=Custom]");
  // Custom and no preset yet: nothing to adjust, and the game notice offers no way into the effects.
  await waitText(app.url, "[data-testid=game-notice] h3");
  await shoot(app, "home-custom-no-preset");
  // The effects page reached by its address all the same (a new page: the saved settings' built-in
  // set, no preset): its save fails with a short sentence.
  await goTo(app, "/effects/seat/");
  await titleIs(app, "Effects");
  await clickButton(app.url, "Save");
  await waitText(app.url, ".save-error");
  await shoot(app, "effects-save-failed");
  await clickButton(app.url, "Cancel");
  await clickButton(app.url, "Yes", "//*[@aria-label='Warning!']");
  await homeShown(app);
  await choose(app, "Preset", "Custom");
  await press(app.url, "//ul[@aria-label='Presets']//button[contains(., 'Night Race')]", "xpath");
  await poll("the preset chosen", async () => ((await shownText(app.url, "[data-testid=current-preset]"))?.includes("Night Race") ? true : undefined));
  // With a preset chosen, the game notice leads to its effects.
  await poll("Show me!", () => element(app.url, "//*[@data-testid='game-notice']//button[normalize-space(.)='Show me!']", "xpath"));
  await shoot(app, "home-custom-presets");

  await press(app.url, "button[aria-label=Edit]");
  await titleIs(app, "Edit Preset");
  await shoot(app, "preset-manager-edit");
  await clickButton(app.url, "Cancel");
  await homeShown(app);
  await press(app.url, "//button[normalize-space(.)='create']", "xpath");
  await titleIs(app, "New Preset");
  await shoot(app, "preset-manager-new");
  await clickButton(app.url, "Cancel");
  await homeShown(app);

  // The export's file dialog is answered by the dialog script.
  await press(app.url, "button[aria-label=Download]");
  await waitText(app.url, ".green-card h3");
  await shoot(app, "home-export-done");
  await press(app.url, ".green-card button[aria-label=Close]");
  // Imports in the preset manager (answered by the dialog script): a file that is not a preset,
  // then a preset shared by a friend, whose form replaces the message.
  await press(app.url, "button[aria-label=Edit]");
  await titleIs(app, "Edit Preset");
  await clickButton(app.url, "Import File");
  await waitText(app.url, ".message-popup h3", "Import failed");
  await shoot(app, "preset-manager-import-failed");
  await clickButton(app.url, "Import File");
  await waitText(app.url, "[data-testid=preview] .preset-author", "A Friend");
  if (!benchBaseline) {
    await poll("the message gone", async () => ((await element(app.url, ".message-popup")) ? undefined : true));
    await shoot(app, "preset-manager-imported");
  }
  await clickButton(app.url, "Cancel");
  await homeShown(app);
  await press(app.url, "button[aria-label=Delete]");
  await waitText(app.url, ".red-card h3");
  await shoot(app, "home-delete-preset");
  await clickButton(app.url, "Cancel", "//*[contains(@class, 'red-card')]");
}

async function effects(app: Program) {
  await press(app.url, "button[aria-label='adjust seat']");
  await waitPath(app.url, "/effects/seat/");
  await titleIs(app, "Effects");
  await shoot(app, "effects-seat");
  // The preset's first effect that is on in this view.
  await press(app.url, "button.tune-button.shown");
  await poll("the tuning page", async () => ((await pathOf(app.url)).startsWith("/effects/tune-effect/seat/") ? true : undefined));
  await waitText(app.url, "[role=combobox][aria-label='Switch effect']");
  await shoot(app, "tune-effect-seat");
  await clickButton(app.url, "Done");
  await titleIs(app, "Effects");
  await press(app.url, "//button[@role='tab'][normalize-space(.)='Back']", "xpath");
  await waitPath(app.url, "/effects/back/");
  await sleep(PICTURE_ANIMATION_MS);
  await shoot(app, "effects-back");
  await clickButton(app.url, "Cancel");
  await waitText(app.url, "[role=dialog][aria-label='Warning!'] h3");
  await shoot(app, "effects-leave-warning");
  await clickButton(app.url, "Yes", "//*[@aria-label='Warning!']");
  await homeShown(app);
}

async function settings(app: Program) {
  await menu(app, "SETTINGS");
  await titleIs(app, "Settings");
  // The simulated board's information.
  await poll("the device rows", async () => ((await shownText(app.url, ".settings-page"))?.includes("SN") ? true : undefined));
  await shoot(app, "settings");
  await clickButton(app.url, "Release Notes");
  await waitText(app.url, "dialog[aria-label='Release notes'] h1");
  await shoot(app, "release-notes");
  await clickButton(app.url, "OKAY");
  await clickButton(app.url, "See Shortcuts");
  await titleIs(app, "Shortcuts");
  await shoot(app, "shortcuts");
  await menu(app, "SUPPORT");
  await titleIs(app, "Support");
  await shoot(app, "support");
  await menu(app, "ZONE TESTING");
  await titleIs(app, "Zone Testing");
  await sleep(PICTURE_ANIMATION_MS);
  await shoot(app, "zone-testing");
}

// The recording and graph pages have no way in but their address.
async function addressOnly(app: Program) {
  for (const [path, title, name] of [
    ["/telemetry-recording/", "h1.page-title", "telemetry-recording"],
    ["/graph/", "h1.graph-title", "graph"],
  ]) {
    await goTo(app, path);
    await waitText(app.url, title);
    await shoot(app, name);
  }
  await menu(app, "SETUP");
  await homeShown(app);
}

async function selfUpdate(app: Program) {
  await waitText(app.url, "[data-testid=update-notice] h3");
  await clickButton(app.url, "Update", "//*[@data-testid='update-notice']");
  const dialog = "dialog[aria-label='Application update']";
  await poll("the download under way", async () => {
    const percent = Number((await shownText(app.url, `${dialog} .progress-text`))?.replace("%", ""));
    return percent >= 20 && percent <= 80 ? true : undefined;
  });
  await shoot(app, "update-downloading");
  // The spinner stays only while the package installs, which may end before a look sees it.
  const finishing = await poll("the download's end", async () => {
    if (await element(app.url, `${dialog} .spinner`)) return "spinner";
    return (await shownText(app.url, `${dialog} h2`)) === "Update Completed" ? "completed" : undefined;
  });
  if (finishing === "spinner") await shoot(app, "update-finishing");
  await waitText(app.url, `${dialog} h2`, "Update Completed", 120_000);
  await shoot(app, "update-completed");
}

test("rigtremor", async () => {
  const prefix = `rt-shots-${process.pid}-`;
  startGame(prefix);
  const exportFile = join(work, "exported-preset.json");
  const dialogs = join(work, "dialogs.txt");
  const notAPreset = join(work, "not-a-preset.json");
  writeFileSync(notAPreset, '{"profileName":');
  const preset = join(work, "shared-preset.json");
  writeFileSync(
    preset,
    JSON.stringify({ profileName: "Night Race", version: 2, author: "A Friend", game: "LMU", tags: ["rain"], isFavourite: false, effectSets: [] }),
  );
  // The export's save dialog, then the preset manager's two imports.
  writeFileSync(dialogs, `${exportFile}\n${notAPreset}\n${preset}\n`);
  writeFileSync(join(work, "board.json"), JSON.stringify({ board_type: 7, present: true }));
  const app = await startProgram("rigtremor", setting("RIGTREMOR_EXE"), ["--shm-prefix", prefix], {
    LD_PRELOAD: setting("RT_HIDAPI_FAKE"),
    RT_FAKE_BOARD: join(work, "board.json"),
    RIGTREMOR_BACKEND_URL: await startFakeBackend(setting("FAKE_BACKEND_EXE")),
    RIGTREMOR_UPDATE_HOST: await startUpdates(),
    RIGTREMOR_UPDATE_PUBKEY: setting("RT_SHOTS_UPDATE_PUBKEY"),
    RT_SHELL_DIALOG_SCRIPT: dialogs,
  });
  await visit(app, "rigtremor", async () => {
    await poll("the first page", () => element(app.url, "header button[aria-label=Menu]"), 90_000);
    await resize(app.url);
    await tour(app);
    await home(app);
    await presets(app);
    await effects(app);
    await settings(app);
    await addressOnly(app);
    await selfUpdate(app);
    statSync(exportFile);
  });
  closeWindow("TarvikHaptics RigTremor Zezuvoz");
  await app.ended();
}, 600_000);
