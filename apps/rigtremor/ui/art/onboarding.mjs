// Draws the onboarding tour's pictures as SVG: the home page's left panel with one section lit, and
// its column of notices. Run with `node art/onboarding.mjs` from the ui folder; outputs are committed.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const out = join(dirname(fileURLToPath(import.meta.url)), "..", "public", "on-boarding");
mkdirSync(out, { recursive: true });

const BLUE = "#3d8ad2";
const box = (x, y, w, h, lit, r = 10) =>
  `<rect x="${x}" y="${y}" width="${w}" height="${h}" rx="${r}" fill="${lit ? "#2a3a4a" : "#1c2126"}" stroke="${lit ? BLUE : "#2d3339"}" stroke-width="2"/>`;
const bar = (x, y, w, lit) => `<rect x="${x}" y="${y}" width="${w}" height="8" rx="4" fill="${lit ? BLUE : "#3a4148"}"/>`;
const svg = (w, h, body) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${w} ${h}"><rect width="${w}" height="${h}" rx="16" fill="#161a1d" fill-opacity="0.85"/>${body}</svg>\n`;

// Sections of the left panel: 1 preset card, 2 intensity sliders, 3 preset selector and list.
function leftPanel(lit) {
  const on = (n) => lit === n;
  let body = bar(24, 28, 120, false);
  body += box(20, 60, 280, 120, on(1)) + bar(40, 84, 160, on(1)) + bar(40, 108, 220, on(1)) + bar(40, 132, 100, on(1));
  body += box(20, 200, 280, 150, on(2));
  for (const y of [240, 305]) body += bar(40, y - 16, 90, on(2)) + bar(40, y, 200, on(2)) + `<circle cx="${40 + 140}" cy="${y + 4}" r="9" fill="${on(2) ? BLUE : "#4a525a"}"/>`;
  body += box(20, 370, 280, 260, on(3)) + box(36, 386, 248, 36, on(3), 8);
  for (let i = 0; i < 5; i++) body += box(36, 438 + i * 36, 248, 28, on(3), 6);
  return svg(320, 650, body);
}

// The column of notices; lit on the last step.
function rightColumn(lit) {
  let body = "";
  for (let i = 0; i < 3; i++) {
    const y = 20 + i * 130;
    body += box(20, y, 344, 110, lit) + `<rect x="36" y="${y + 16}" width="64" height="64" rx="8" fill="${lit ? BLUE : "#2d3339"}" fill-opacity="0.6"/>`;
    body += bar(116, y + 24, 180, lit) + bar(116, y + 48, 220, lit) + bar(116, y + 72, 120, lit);
  }
  return svg(384, 420, body);
}

for (const n of [1, 2, 3, 4]) writeFileSync(join(out, `left-${n}.svg`), leftPanel(n));
writeFileSync(join(out, "right-1.svg"), rightColumn(false));
writeFileSync(join(out, "right-2.svg"), rightColumn(true));
