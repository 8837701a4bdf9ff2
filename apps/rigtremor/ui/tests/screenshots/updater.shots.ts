// The firmware updater's pages, visited as a user does: the confirmation, the progress, the error
// page of a failed run, and after a retry the success page. With the simulated board (whose first
// transfer fails once) and a backend that answers slowly enough for the progress to be seen.
import { test } from "vitest";
import { chmodSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { clickButton, closeWindow, element, poll, resize, run, setting, shoot, startProgram, visit, waitPath, waitText, webdriver, work } from "./shots";
import { firmwareImage, startFakeBackend } from "../../../../ui-testing/fixtures";
import { benchBaseline, benchHoldMs } from "./bench";

const IMAGE_BYTES = 64 * 1024;

test("tarvik-firmware-updater", async () => {
  const board = join(work, "updater-board.json");
  writeFileSync(
    board,
    JSON.stringify({
      board_type: 7,
      mcu_main: "3.1.0",
      mcu_backup: "3.1.0",
      fpga: "2.0.1",
      restart_ms: 200,
      faults: [{ kind: "ack_status", skip: 1, status: 0x00200000 }],
    }),
  );
  const parent = join(work, "parent.sh");
  writeFileSync(parent, "#!/bin/sh\nexit 0\n");
  chmodSync(parent, 0o755);
  const images: [string, Buffer][] = [
    ["--qvx-mcu", firmwareImage(0x02, [3, 2, 0], IMAGE_BYTES)],
    ["--qvx-mcu-bk", firmwareImage(0x06, [3, 2, 0], IMAGE_BYTES)],
    ["--qvx-fpga", firmwareImage(0x01, [2, 1, 0], IMAGE_BYTES)],
  ];
  // The backend answers each image's registration late enough for the progress to be seen (and, under
  // scripts/bench window, to be measured).
  const delay = Math.max(1500, benchHoldMs());
  const backend = await startFakeBackend(setting("FAKE_BACKEND_EXE"), ["--body", '{"tracking_id":5}', "--delay-ms", String(delay)]);
  const args = ["--parent", parent, "--server-url", backend];
  for (const [option, bytes] of images) {
    const file = join(work, `updater-${option.slice(2)}.bin`);
    writeFileSync(file, bytes);
    args.push(option, file);
  }
  const updater = await startProgram("tarvik-firmware-updater", setting("UPDATER_EXE"), args, {
    LD_PRELOAD: setting("RT_HIDAPI_FAKE"),
    RT_FAKE_BOARD: board,
  });
  const { url } = updater;
  await visit(updater, "updater", async () => {
    await waitPath(url, "/confirm", 90_000);
    await resize(url);
    await waitText(url, "[data-testid=board-type]", "QVX2");
    await shoot(updater, "updater-confirm");

    // The first run fails at its first transfer.
    await clickButton(url, "I UNDERSTAND, START UPDATING");
    await waitPath(url, "/error", 120_000);
    await poll("RETRY enabled", async () => ((await run(url, 'return document.querySelector("button.primary").disabled;')) === false ? true : undefined), 90_000);
    await shoot(updater, "updater-error");

    await clickButton(url, "RETRY UPDATE");
    await waitPath(url, "/confirm");
    await waitText(url, "[data-testid=board-type]", "QVX2");
    await clickButton(url, "I UNDERSTAND, START UPDATING");
    // The main image is in; the backup's transfer waits for the backend.
    await waitText(url, "[data-testid=status]", "Updating Backup MCU...", 120_000);
    await shoot(updater, "updater-progress");
    await waitPath(url, "/done", 180_000);
    await poll("the new versions", async () => {
      const rows = (await run(url, 'return [...document.querySelectorAll("[data-testid=version-row]")].map((e) => e.textContent);')) as string[];
      return rows.length === 3 ? rows : undefined;
    });
    await shoot(updater, "updater-done");
  });
  // The button ends the updater: the window may be gone before the click is answered.
  await webdriver("POST", `${url}/element/${await element(url, "button.primary")}/click`, {});
  await updater.ended();
}, 600_000);

// A run that fails once the backend has registered it (an image for another board) and reports its
// failure slowly: the error page says why RETRY waits. Then the window is closed as a user closes it.
test("tarvik-firmware-updater, a failed run still reporting", async () => {
  const board = join(work, "updater-board-waiting.json");
  writeFileSync(board, JSON.stringify({ board_type: 7, mcu_main: "3.1.0", mcu_backup: "3.1.0", fpga: "2.0.1" }));
  const image = firmwareImage(0x02, [3, 2, 0]);
  image[15] = 6; // the image is for the other board type
  const file = join(work, "updater-other-board.bin");
  writeFileSync(file, image);
  const backend = await startFakeBackend(setting("FAKE_BACKEND_EXE"), ["--body", '{"tracking_id":6}', "--delay-ms", "8000"]);
  const updater = await startProgram(
    "tarvik-firmware-updater-waiting",
    setting("UPDATER_EXE"),
    ["--parent", "/bin/true", "--server-url", backend, "--qvx-mcu", file],
    { LD_PRELOAD: setting("RT_HIDAPI_FAKE"), RT_FAKE_BOARD: board },
  );
  const { url } = updater;
  await visit(updater, "updater-waiting", async () => {
    await waitPath(url, "/confirm", 90_000);
    await resize(url);
    await waitText(url, "[data-testid=board-type]", "QVX2");
    await clickButton(url, "I UNDERSTAND, START UPDATING");
    await waitPath(url, "/error", 120_000);
    if (!benchBaseline) {
      await waitText(url, "#retry-wait");
      await shoot(updater, "updater-error-waiting");
    }
    await poll("RETRY enabled", async () => ((await run(url, 'return document.querySelector("button.primary").disabled;')) === false ? true : undefined), 90_000);
  });
  closeWindow("TarvikHaptics Firmware Updater");
  await updater.ended();
}, 300_000);
