// The frame in the real window, as a user meets it: the first start and the next, without and with
// the simulated board.
import { expect, test } from "vitest";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterWindow, chooseMenu, click, firstPage, navigate, openWindow, poll, removeFolder, run, startWindow, text } from "./driver";

const titleIs = (url: string, wanted: string) => () =>
  text(url, "h1.page-title").then((t) => (t === wanted ? t : undefined));
const bodyText = (url: string): Promise<string> => run(url, "return document.body.innerText;");

test("a first start shows the tour, the next one the home page at /, an unknown address our own frame", async () => {
  // The web view's storage survives from one start to the next, as on a user's machine.
  const data = mkdtempSync(join(tmpdir(), "rt-window-data-"));
  afterWindow(() => removeFolder(data));

  const first = await startWindow({ present: false, env: { XDG_DATA_HOME: data } });
  expect(await firstPage(first.url)).toEqual({ loaded: "app://localhost/", path: "/on-boarding/" });
  expect(await poll("the tour's first step", () => text(first.url, ".onboarding-count"), 60_000)).toBe("1/5");
  expect(await bodyText(first.url)).not.toContain("Unexpected Application Error");
  await first.end();

  const { url } = await startWindow({ present: false, env: { XDG_DATA_HOME: data } });
  expect(await firstPage(url)).toEqual({ loaded: "app://localhost/", path: "/" });
  // The home page shows once the saved settings have been read.
  await poll("the home page", titleIs(url, "General Setup"), 60_000);
  expect(await poll("the badge", () => text(url, "[data-testid=connection-badge]"), 60_000)).toBe("No Connection");
  await click(url, "header button[aria-label=Menu]");
  await poll("the side menu", () => text(url, "nav[aria-label=Menu]"));
  expect(await run(url, 'return [...document.querySelectorAll(".side-menu-item")].map((item) => item.innerText.trim());')).toEqual([
    "SETUP",
    "ONBOARDING",
    "SETTINGS",
    "ZONE TESTING",
    "SUPPORT",
  ]);
  await click(url, "nav[aria-label=Menu] button[aria-label='Close menu']");

  // An address of no page: our frame, with the header and the way home.
  await navigate(url, "/no-such-page/");
  await poll("our own frame", () => text(url, "[data-testid=route-problem] h1"), 30_000).then((t) =>
    expect(t).toBe("Page not found"),
  );
  expect(await text(url, "header [data-testid=connection-badge]")).toBe("No Connection");
  expect(await bodyText(url)).not.toContain("Unexpected Application Error");
  await click(url, "[data-testid=route-problem] button");
  await poll("the home page again", titleIs(url, "General Setup"), 60_000);
  expect(await run(url, "return location.pathname;")).toBe("/");

  // The board service reports every 2 s; without a board the badge stays as it is.
  await chooseMenu(url, "SETTINGS");
  await poll("the settings page", titleIs(url, "Settings"));
  expect(await text(url, "[data-testid=connection-badge]")).toBe("No Connection");
}, 180_000);

test("with the simulated board attached the badge reads Seat Connected", async () => {
  const url = await openWindow({ present: true });
  await poll("the badge", () => text(url, "[data-testid=connection-badge]"));
  // The start-up finds the seat, checks the firmware, then starts the board service: allow for a
  // loaded machine.
  await poll(
    "Seat Connected",
    () => text(url, "[data-testid=connection-badge]").then((t) => (t === "Seat Connected" ? t : undefined)),
    90_000,
  );
}, 120_000);
