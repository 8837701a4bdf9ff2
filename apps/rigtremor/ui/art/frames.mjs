// Renders an animated SVG drawing into an animated PNG (APNG): frames taken from the drawing at
// even steps of its loop, in Chromium (playwright-core and the system's chromium, as the page tests
// use them), with a transparent background, cut to a box of the drawing.
//
// Why frames: the web view repaints an SVG animation as often as it can (the whole picture, blurred
// glows included), a core's worth of painting for a slow glow; an animated picture changes only at
// its frames, a few times a second, and only its box is painted again.
import { crc32 } from "node:zlib";
import { chromium } from "playwright-core";

const PNG_SIGNATURE = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);

function chunks(png) {
  const found = [];
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    found.push({ type: png.toString("latin1", at + 4, at + 8), data: png.subarray(at + 8, at + 8 + length) });
    at += 12 + length;
  }
  return found;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "latin1");
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

// PNG files of one size into one APNG that loops for ever, each frame shown `delayMs`; every frame
// replaces the whole picture.
export function assembleApng(pngs, delayMs) {
  const header = chunks(pngs[0]).find((c) => c.type === "IHDR").data;
  const parts = [PNG_SIGNATURE, chunk("IHDR", header)];
  const control = Buffer.alloc(8);
  control.writeUInt32BE(pngs.length, 0);
  parts.push(chunk("acTL", control));
  let sequence = 0;
  pngs.forEach((png, index) => {
    const frame = Buffer.alloc(26);
    frame.writeUInt32BE(sequence++, 0);
    frame.writeUInt32BE(header.readUInt32BE(0), 4);
    frame.writeUInt32BE(header.readUInt32BE(4), 8);
    frame.writeUInt16BE(delayMs, 20);
    frame.writeUInt16BE(1000, 22);
    parts.push(chunk("fcTL", frame));
    for (const { type, data } of chunks(png)) {
      if (type !== "IDAT") continue;
      if (index === 0) {
        parts.push(chunk("IDAT", data));
      } else {
        const numbered = Buffer.alloc(4 + data.length);
        numbered.writeUInt32BE(sequence++, 0);
        data.copy(numbered, 4);
        parts.push(chunk("fdAT", numbered));
      }
    }
  });
  parts.push(chunk("IEND", Buffer.alloc(0)));
  return Buffer.concat(parts);
}

// Each job: `svg` (a drawing whose SMIL animations loop with `period` seconds once all have begun,
// which they have by `settled` seconds), `box` (x, y, width, height in the drawing's units), `frames`
// per loop, `scale` (pixels per unit); `write(bytes)` takes the APNG.
export async function renderAnimations(jobs) {
  const browser = await chromium.launch({
    executablePath: process.env.RT_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--force-color-profile=srgb"],
  });
  try {
    const page = await browser.newPage();
    for (const { svg, box, period, settled = 0, frames, scale, write } of jobs) {
      const [, , , width, height] = svg.match(/viewBox="([-\d.]+) ([-\d.]+) ([\d.]+) ([\d.]+)"/).map(Number);
      await page.setViewportSize({ width: Math.ceil(width * scale), height: Math.ceil(height * scale) });
      const sized = svg.replace("<svg ", `<svg id="art" width="${width * scale}" height="${height * scale}" `);
      await page.setContent(`<html><body style="margin:0;background:transparent">${sized}</body></html>`);
      const start = Math.ceil(settled / period + 1) * period;
      const pngs = [];
      for (let i = 0; i < frames; ++i) {
        await page.evaluate((time) => {
          const art = document.getElementById("art");
          art.pauseAnimations();
          art.setCurrentTime(time);
        }, start + (i * period) / frames);
        const [x, y] = svg.match(/viewBox="([-\d.]+) ([-\d.]+)/).slice(1).map(Number);
        const clip = { x: (box.x - x) * scale, y: (box.y - y) * scale, width: box.width * scale, height: box.height * scale };
        pngs.push(await page.screenshot({ omitBackground: true, clip }));
      }
      write(assembleApng(pngs, Math.round((period * 1000) / frames)));
    }
  } finally {
    await browser.close();
  }
}
