// The home page's flows in Chromium against the mock core: the running-game notice under the clock
// API, the self-update flow, the server notice, the pause/play shortcut and the iRacing repair.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { callsOf, choose, emit, origin, respond, session, settle, timesOf, UPDATE_HOST, usePages } from "./harness";

usePages();

const gameCard = (page: Page) => page.getByTestId("game-notice");

test("the running-game notice shows, closes and switches with the game", async () => {
  const { close, page } = await session.open({ clock: true, responses: { get_game_id: { ok: "ACC" } } });
  await page.goto(`${origin}/`);
  await page.getByRole("heading", { name: "Setup" }).waitFor();

  await page.clock.runFor(5000 + 600);
  await gameCard(page).getByRole("heading", { name: "Assetto Corsa Competizione is running!" }).waitFor();
  expect(await gameCard(page).locator("img").getAttribute("src")).toMatch(/\/assets\/acc-[\w-]+\.svg$/);
  // A built-in set is active: no "Show me!".
  expect(await gameCard(page).getByRole("button", { name: "Show me!" }).count()).toBe(0);

  await gameCard(page).getByRole("button", { name: "Close" }).click();
  await page.clock.runFor(600);
  expect(await gameCard(page).count()).toBe(0);
  const polled = (await timesOf(page, "get_game_id")).length;
  await page.clock.runFor(5000 * 2 + 600);
  // The polls go on, and the closed card stays closed. The page clock also runs in real time, so a
  // slow machine sees more polls: their pace is checked, not their number.
  const polls = await timesOf(page, "get_game_id");
  expect(polls.length).toBeGreaterThanOrEqual(polled + 2);
  const [ready] = await timesOf(page, "ready");
  expect(polls[0] - ready).toBeGreaterThanOrEqual(5000);
  expect(polls.slice(1).every((at, i) => at - polls[i] >= 5000)).toBe(true);
  expect(await gameCard(page).count()).toBe(0);

  await respond(page, "get_game_id", { ok: "iRacing" });
  await page.clock.runFor(5000 + 600);
  await gameCard(page).getByRole("heading", { name: "iRacing is running!" }).waitFor();

  await respond(page, "get_game_id", { err: "No session info" });
  await page.clock.runFor(5000 + 600);
  await expect.poll(() => gameCard(page).count()).toBe(0);
  await close();
});

test('"Show me!" is offered once a preset is chosen, and leads to effects that save', async () => {
  const wetSpa = { profileName: "Wet Spa", version: 2, author: "Ana", game: "LMU", tags: [], isFavourite: false, effectSets: [] };
  const { close, page } = await session.open({
    clock: true,
    responses: { get_game_id: { ok: "LMU" }, load_profiles: { ok: [wetSpa] }, update_profile: { ok: null } },
  });
  await page.goto(`${origin}/`);
  await page.clock.runFor(5600);
  await gameCard(page).getByRole("heading", { name: "Le Mans Ultimate is running!" }).waitFor();
  // Custom chosen and no preset yet: there is nothing the effects pages could save.
  await choose(page, "Preset", "Custom");
  await page.getByRole("list", { name: "Presets" }).waitFor();
  await page.clock.runFor(600);
  expect(await gameCard(page).getByRole("button", { name: "Show me!" }).count()).toBe(0);
  expect(await page.getByRole("button", { name: "adjust seat" }).isDisabled()).toBe(true);

  await page.getByRole("list", { name: "Presets" }).getByRole("button", { name: /Wet Spa/ }).click();
  await gameCard(page).getByRole("button", { name: "Show me!" }).click();
  await page.waitForURL(`${origin}/effects/seat/`);
  await page.locator("[data-background=effectsView]").waitFor();
  await page.getByRole("switch", { name: "Engine", exact: true }).click();
  await page.getByRole("button", { name: "Save" }).click();
  await page.waitForURL(`${origin}/`);
  expect((await callsOf(page, "update_profile")).map((call) => call.profile.profileName)).toEqual(["Wet Spa"]);
  await close();
});

describe("self-update", () => {
  const update = { available: true, version: "0.11.0", currentVersion: "0.10.2", date: null, body: "Fixes" };
  const dialog = (page: Page) => page.getByRole("alertdialog", { name: "Application update" });

  async function startUpdate(page: Page) {
    await page.goto(`${origin}/`);
    const card = page.getByTestId("update-notice");
    await card.getByRole("heading", { name: "New release out now!" }).waitFor();
    await card.getByRole("button", { name: "Update" }).click();
    await dialog(page).getByRole("heading", { name: "Update in progress" }).waitFor();
    await expect.poll(() => page.evaluate(() => (window as any).__mockCore.pendingCount("updater.download_and_install"))).toBe(1);
  }

  test("downloading, finishing, completed from the install's result, RESTART", async () => {
    const { close, page } = await session.open({ responses: { "updater.check": { ok: update } } });
    await startUpdate(page);
    await expect.poll(() => page.getByTestId("update-notice").count()).toBe(0);
    await emit(page, "updater-download", { event: "Started", data: { contentLength: 1000 } });
    await emit(page, "updater-download", { event: "Progress", data: { chunkLength: 335 } });
    await expect.poll(() => dialog(page).getByRole("progressbar").textContent()).toBe("34%");
    await emit(page, "updater-download", { event: "Progress", data: { chunkLength: 900 } });
    await dialog(page).getByRole("status", { name: "Finishing" }).waitFor();
    await emit(page, "updater-download", { event: "Finished" });
    // All bytes are in, but only the installation's answer completes the update.
    await page.waitForTimeout(300);
    expect(await dialog(page).getByRole("heading", { name: "Update Completed" }).count()).toBe(0);
    await settle(page, "updater.download_and_install", { ok: null });
    await dialog(page).getByRole("heading", { name: "Update Completed" }).waitFor();
    await dialog(page).getByRole("button", { name: "RESTART" }).click();
    await expect.poll(() => callsOf(page, "process.restart")).toHaveLength(1);
    await close();
  });

  test("an unknown length runs the bar without a value; a failure shows a short message with a way out", async () => {
    const { close, page } = await session.open({ responses: { "updater.check": { ok: update } } });
    await startUpdate(page);
    await emit(page, "updater-download", { event: "Started", data: { contentLength: null } });
    await emit(page, "updater-download", { event: "Progress", data: { chunkLength: 4096 } });
    const bar = dialog(page).getByRole("progressbar");
    await expect.poll(() => bar.locator(".indeterminate").count()).toBe(1);
    expect(await bar.textContent()).toBe("");
    const cause = "updater.download_and_install: download (https://updates.test/p.tar.gz): HTTP response code said error";
    await settle(page, "updater.download_and_install", { err: cause });
    await dialog(page).getByRole("heading", { name: "Update failed" }).waitFor();
    // The cause goes to the log; the dialog says what it means for the user.
    expect(await dialog(page).locator(".dialog-text").textContent()).toBe(
      "The update could not be installed. The application is unchanged; you can try again later.",
    );
    expect(await dialog(page).textContent()).not.toContain("updater.");
    await dialog(page).getByRole("button", { name: "CLOSE" }).click();
    await expect.poll(() => dialog(page).isVisible()).toBe(false);
    expect(await callsOf(page, "process.restart")).toHaveLength(0);
    await close();
  });

  test('auto_update "true" opens the dialog without the card', async () => {
    const { close, page } = await session.open({
      storage: { auto_update: "true" },
      responses: { "updater.check": { ok: update } },
    });
    await page.goto(`${origin}/`);
    await dialog(page).getByRole("heading", { name: "Update in progress" }).waitFor();
    expect(await page.getByTestId("update-notice").count()).toBe(0);
    await close();
  });
});

describe("server notice", () => {
  const serve = async (page: Page, channel: string, body: unknown, seen: string[]) => {
    await page.context().route(`${UPDATE_HOST}/velkrane/**`, (route) => {
      seen.push(route.request().url());
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(body) });
    });
    void channel;
  };

  test("skippable: Markdown without raw HTML, http(s), mailto and tel links to the system, CONTINUE closes it", async () => {
    const { close, page } = await session.open({ responses: { "shell.open": { ok: null } } });
    const seen: string[] = [];
    const content = "# Heads up\n\n<b>raw</b> [site](https://example.com) [bad](javascript:alert(1)) [mail](mailto:a@example.com) [call](tel:0123456) [here](/settings/)";
    await serve(page, "prod", { content, skippable: true }, seen);
    await page.goto(`${origin}/`);
    const notice = page.getByRole("alertdialog", { name: "Notice" });
    await notice.getByRole("heading", { name: "Heads up" }).waitFor();
    expect(seen).toEqual([`${UPDATE_HOST}/velkrane/prod/0.10.2/interception.json`]);
    expect(await notice.textContent()).toContain("<b>raw</b>");
    expect(await notice.locator("b").count()).toBe(0);
    expect(await notice.getByRole("link", { name: "site" }).getAttribute("target")).toBe("_blank");
    expect(await notice.locator("a[data-inert]").getAttribute("href")).toBeNull();
    // The https, mailto and tel links go to the shell's opener; the window follows none.
    for (const name of ["site", "bad", "mail", "call", "here"]) await notice.getByText(name, { exact: true }).click();
    await expect.poll(() => callsOf(page, "shell.open")).toEqual([
      { path: "https://example.com/" },
      { path: "mailto:a@example.com" },
      { path: "tel:0123456" },
    ]);
    expect(new URL(page.url()).pathname).toBe("/");
    expect(page.context().pages()).toHaveLength(1);
    await page.keyboard.press("Escape");
    expect(await notice.isVisible()).toBe(true);
    await notice.getByRole("button", { name: "CONTINUE" }).click();
    await expect.poll(() => notice.count()).toBe(0);
    expect(await callsOf(page, "window.close")).toHaveLength(0);
    await close();
  });

  test("not skippable: CLOSE closes the window; a beta folder reads the beta channel", async () => {
    const { close, page } = await session.open({
      responses: { "path.resolve_directory": { ok: "/home/betatester/.config/com.tarvik.rigtremor-cockpit" } },
    });
    const seen: string[] = [];
    await serve(page, "beta", { content: "Please update.", skippable: false }, seen);
    await page.goto(`${origin}/`);
    const notice = page.getByRole("alertdialog", { name: "Notice" });
    await notice.getByRole("button", { name: "CLOSE" }).click();
    await expect.poll(() => callsOf(page, "window.close")).toHaveLength(1);
    expect(seen).toEqual([`${UPDATE_HOST}/velkrane/beta/0.10.2/interception.json`]);
    await close();
  });

  test("a broken notice is reported and not shown", async () => {
    const { close, page } = await session.open();
    await page.context().route(`${UPDATE_HOST}/velkrane/**`, (route) => route.fulfill({ status: 200, body: "{not json" }));
    await page.goto(`${origin}/`);
    await expect.poll(async () => (await callsOf(page, "analytics.track")).map((c) => c.event)).toContain("Failed interception");
    expect(await page.getByRole("alertdialog", { name: "Notice" }).count()).toBe(0);
    await close();
  });
});

test("the shortcut alternates pause and play, afresh at each showing of the home page", async () => {
  const { close, page } = await session.open();
  await page.goto(`${origin}/`);
  await expect.poll(() => callsOf(page, "global_shortcut.register")).toEqual([{ shortcut: "CommandOrControl+Shift+E" }]);
  const press = (state: string) => emit(page, "global-shortcut", { shortcut: "CommandOrControl+Shift+E", state });
  await press("Pressed");
  await press("Released");
  await press("Pressed");
  await press("Pressed");
  const effectCalls = async () =>
    (await page.evaluate(() => (window as any).__mockCore.calls as { name: string }[]))
      .map((c) => c.name)
      .filter((n) => n === "pause_effects" || n === "play_effects");
  await expect.poll(effectCalls).toEqual(["pause_effects", "play_effects", "pause_effects"]);

  await page.getByRole("button", { name: "Menu", exact: true }).click();
  await page.getByRole("button", { name: "SETTINGS" }).click();
  await expect.poll(() => callsOf(page, "global_shortcut.unregister_all")).toHaveLength(1);
  await page.getByRole("button", { name: "Menu", exact: true }).click();
  await page.getByRole("button", { name: "SETUP" }).click();
  await expect.poll(() => callsOf(page, "global_shortcut.register")).toHaveLength(2);
  await press("Pressed");
  await expect.poll(effectCalls).toEqual(["pause_effects", "play_effects", "pause_effects", "pause_effects"]);
  await close();
});

test("the iRacing repair runs until it succeeds once", async () => {
  const { close, page } = await session.open({ responses: { fix_iracing_profiles: { ok: false } } });
  await page.goto(`${origin}/`);
  await expect.poll(() => callsOf(page, "fix_iracing_profiles")).toHaveLength(1);
  expect(await page.evaluate(() => localStorage.getItem("fix_iracing_profiles"))).toBe("true");
  await respond(page, "fix_iracing_profiles", { ok: true });
  await page.reload();
  await expect.poll(() => page.evaluate(() => localStorage.getItem("fix_iracing_profiles"))).toBe("false");
  await page.reload();
  await page.getByRole("heading", { name: "Setup" }).waitFor();
  await page.waitForTimeout(300);
  expect(await callsOf(page, "fix_iracing_profiles")).toHaveLength(2);
  await close();
});

test("the wheel-slip notice counts its closings and stops after three", async () => {
  const { close, page } = await session.open({ storage: { "iracing-drevalk-show-count": "2" } });
  await page.goto(`${origin}/`);
  const card = page.getByTestId("wheel-slip-notice");
  await card.getByRole("button", { name: "Close" }).click();
  await expect.poll(() => page.evaluate(() => localStorage.getItem("iracing-drevalk-show-count"))).toBe("3");
  await page.reload();
  await page.getByRole("heading", { name: "Setup" }).waitFor();
  await page.waitForTimeout(800);
  expect(await card.count()).toBe(0);
  await close();
});
