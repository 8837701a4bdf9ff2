// The frame in the real window, without and with the simulated board.
import { expect, test } from "vitest";
import { openWindow, poll, text } from "./driver";

test("without a board the frame shows and the badge reads No Connection", async () => {
  const url = await openWindow({ present: false });
  // The home page shows once the saved settings have been read.
  await poll("the home page", () => text(url, "h1.page-title").then((t) => (t === "General Setup" ? t : undefined)), 60_000);
  expect(await text(url, "button[aria-label=Menu]")).toBe("");
  // The board service reports every 2 s; the badge stays as it is.
  await new Promise((resolve) => setTimeout(resolve, 5000));
  expect(await poll("the badge", () => text(url, "[data-testid=connection-badge]"), 60_000)).toBe("No Connection");
}, 120_000);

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
