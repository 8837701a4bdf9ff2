// The settings and telemetry pages in the real window (see driver.ts).
import { expect, test } from "vitest";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { click, openWindow, poll, text, webdriver } from "./driver";

async function go(url: string, path: string, heading: string) {
  await webdriver("POST", `${url}/execute/sync`, { script: `location.replace(${JSON.stringify(path)});`, args: [] });
  await poll(heading, () => text(url, "h1.page-title").then((t) => (t === heading ? t : undefined)));
}

test("the support page's buttons reach the system's default programs", async () => {
  // A home whose default mail and web programs write the address they are given into a file.
  const home = mkdtempSync(join(tmpdir(), "rt-support-"));
  try {
    const opened = join(home, "opened.txt");
    const handler = join(home, "open-recorder.sh");
    writeFileSync(handler, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
    chmodSync(handler, 0o755);
    const data = join(home, "data");
    const config = join(home, "config");
    mkdirSync(join(data, "applications"), { recursive: true });
    mkdirSync(config, { recursive: true });
    writeFileSync(
      join(data, "applications", "rt-open-recorder.desktop"),
      `[Desktop Entry]\nType=Application\nName=Open recorder\nExec=${handler} %u\nNoDisplay=true\n` +
        "MimeType=x-scheme-handler/mailto;x-scheme-handler/https;\n",
    );
    writeFileSync(
      join(config, "mimeapps.list"),
      "[Default Applications]\nx-scheme-handler/mailto=rt-open-recorder.desktop\n" +
        "x-scheme-handler/https=rt-open-recorder.desktop\n",
    );
    const url = await openWindow({
      present: false,
      home,
      env: {
        XDG_DATA_HOME: data,
        XDG_CONFIG_HOME: config,
        RIGTREMOR_SUPPORT_MAILBOX: "help@example.test",
        RIGTREMOR_COMMUNITY_LINK: "https://chat.example.test/join",
      },
    });
    await go(url, "/support/", "Support");
    const lines = () => (existsSync(opened) ? readFileSync(opened, "utf8").trim().split("\n") : []);
    await click(url, ".outline-button:not([disabled])");
    await poll("the mail program", async () => (lines().length >= 1 ? true : undefined));
    expect(lines()).toEqual(["mailto:help@example.test?subject=InApp-Support"]);
    const buttons = await webdriver("POST", `${url}/elements`, { using: "css selector", value: ".outline-button" });
    const discord = Object.values(buttons.value[1])[0] as string;
    await webdriver("POST", `${url}/element/${discord}/click`, {});
    await poll("the browser", async () => (lines().length >= 2 ? true : undefined));
    expect(lines()).toEqual(["mailto:help@example.test?subject=InApp-Support", "https://chat.example.test/join"]);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}, 120_000);
