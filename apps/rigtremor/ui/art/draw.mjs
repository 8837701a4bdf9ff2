// Draws the UI's artwork (chair pictures, chair animations, badge icons, game title tiles) as SVG.
// Run with `node art/draw.mjs` from the ui folder after changing a drawing; the outputs are committed.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const ui = join(dirname(fileURLToPath(import.meta.url)), "..");
const write = (path, text) => {
  const full = join(ui, path);
  mkdirSync(dirname(full), { recursive: true });
  writeFileSync(full, text.replace(/\n\s*/g, "\n").trim() + "\n");
};

const BLUE = "#3d8ad2";
const svg = (viewBox, body, defs = "") =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${viewBox}">${defs ? `<defs>${defs}</defs>` : ""}${body}</svg>`;

const gradients = `
<linearGradient id="shell" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#3a424b"/><stop offset="1" stop-color="#22282e"/></linearGradient>
<linearGradient id="fabric" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#262c32"/><stop offset="1" stop-color="#181c20"/></linearGradient>
<radialGradient id="glow"><stop offset="0" stop-color="${BLUE}" stop-opacity="0.9"/><stop offset="1" stop-color="${BLUE}" stop-opacity="0"/></radialGradient>`;

// The seat seen from the front: backrest with head opening and harness slots, cushion, rails.
const seatFront = `
<g>
<path d="M300 40 C390 40 440 70 445 130 L460 420 C462 450 440 470 410 470 L190 470 C160 470 138 450 140 420 L155 130 C160 70 210 40 300 40 Z" fill="url(#shell)" stroke="#4a545e" stroke-width="3"/>
<path d="M300 150 C360 150 385 170 388 200 L396 400 C396 420 385 430 365 430 L235 430 C215 430 204 420 204 400 L212 200 C215 170 240 150 300 150 Z" fill="url(#fabric)"/>
<rect x="255" y="70" width="90" height="40" rx="20" fill="#161a1d"/>
<rect x="232" y="128" width="40" height="14" rx="7" fill="#161a1d"/><rect x="328" y="128" width="40" height="14" rx="7" fill="#161a1d"/>
<path d="M150 470 L450 470 L480 590 C484 610 470 622 450 622 L150 622 C130 622 116 610 120 590 Z" fill="url(#shell)" stroke="#4a545e" stroke-width="3"/>
<path d="M205 480 L395 480 L410 590 L190 590 Z" fill="url(#fabric)"/>
<path d="M300 160 L300 420 M300 485 L300 585" stroke="${BLUE}" stroke-opacity="0.35" stroke-width="2" stroke-dasharray="6 6"/>
<rect x="160" y="630" width="280" height="16" rx="6" fill="#2b3138"/>
<rect x="175" y="646" width="20" height="30" fill="#2b3138"/><rect x="405" y="646" width="20" height="30" fill="#2b3138"/>
</g>`;

// The seat seen from above: the cushion large in front, the backrest behind.
const seatTop = `
<g>
<path d="M150 80 L450 80 C470 80 480 92 478 110 L470 200 L130 200 L122 110 C120 92 130 80 150 80 Z" fill="url(#shell)" stroke="#4a545e" stroke-width="3"/>
<path d="M120 200 L480 200 L500 560 C502 600 480 620 440 620 L160 620 C120 620 98 600 100 560 Z" fill="url(#shell)" stroke="#4a545e" stroke-width="3"/>
<path d="M190 220 L410 220 L425 560 C425 580 415 590 395 590 L205 590 C185 590 175 580 175 560 Z" fill="url(#fabric)"/>
<path d="M300 225 L300 585 M180 405 L420 405" stroke="${BLUE}" stroke-opacity="0.35" stroke-width="2" stroke-dasharray="6 6"/>
</g>`;

// The backrest seen face on.
const seatBack = `
<g>
<path d="M300 40 C410 40 470 80 475 150 L490 560 C492 600 465 630 425 630 L175 630 C135 630 108 600 110 560 L125 150 C130 80 190 40 300 40 Z" fill="url(#shell)" stroke="#4a545e" stroke-width="3"/>
<path d="M300 170 C370 170 400 195 404 230 L414 560 C414 585 400 598 375 598 L225 598 C200 598 186 585 186 560 L196 230 C200 195 230 170 300 170 Z" fill="url(#fabric)"/>
<rect x="250" y="75" width="100" height="46" rx="23" fill="#161a1d"/>
<path d="M300 180 L300 590 M195 390 L405 390" stroke="${BLUE}" stroke-opacity="0.35" stroke-width="2" stroke-dasharray="6 6"/>
</g>`;

const zoneRects = (rects, extra = "") =>
  rects.map(([x, y, w, h], i) => `<rect x="${x}" y="${y}" width="${w}" height="${h}" rx="18" fill="${BLUE}" fill-opacity="0.18" stroke="${BLUE}" stroke-width="3" ${extra.replace("$i", i)}/>`).join("");

const frontSeatZones = [[210, 490, 85, 45], [305, 490, 85, 45], [205, 540, 90, 45], [305, 540, 90, 45]];
const frontBackZones = [[215, 220, 80, 95], [305, 220, 80, 95], [212, 325, 83, 95], [305, 325, 83, 95]];
const topZones = [[190, 230, 105, 170], [305, 230, 105, 170], [185, 412, 110, 170], [305, 412, 110, 170]];
const backZones = [[205, 190, 90, 195], [305, 190, 90, 195], [200, 395, 95, 195], [305, 395, 95, 195]];

const pulse = (delay = 0, dur = 1.6) =>
  `<animate attributeName="opacity" values="0;1;0" dur="${dur}s" begin="${delay}s" repeatCount="indefinite"/>`;

const glowOver = (cx, cy, rx, ry, delay = 0) =>
  `<ellipse cx="${cx}" cy="${cy}" rx="${rx}" ry="${ry}" fill="url(#glow)" opacity="0">${pulse(delay)}</ellipse>`;

const waves = (cx, cy, color = BLUE) =>
  [0, 0.5, 1].map((d) => `<ellipse cx="${cx}" cy="${cy}" rx="20" ry="10" fill="none" stroke="${color}" stroke-width="3" opacity="0">
<animate attributeName="rx" values="20;150" dur="1.5s" begin="${d}s" repeatCount="indefinite"/>
<animate attributeName="ry" values="10;70" dur="1.5s" begin="${d}s" repeatCount="indefinite"/>
<animate attributeName="opacity" values="0.9;0" dur="1.5s" begin="${d}s" repeatCount="indefinite"/></ellipse>`).join("");

const VB = "0 0 600 700";
const images = "public/chair-images/generic";
const animations = "public/animations/generic";

write(`${images}/quorvane.svg`, svg(VB, seatFront, gradients));
write(`${images}/quorvane_top_view.svg`, svg(VB, seatTop, gradients));
write(`${images}/quorvane_back_view.svg`, svg(VB, seatBack, gradients));
write(`${images}/quorvane_zone_testing.svg`, svg(VB, seatFront + zoneRects(frontSeatZones) + zoneRects(frontBackZones), gradients));

write(`${animations}/quorvane_effect_top.svg`, svg(VB, waves(300, 300), gradients));
write(`${animations}/quorvane_effect_bottom.svg`, svg(VB, waves(300, 540), gradients));
write(`${animations}/quorvane_top_view.svg`, svg(VB, seatTop + topZones.map(([x, y, w, h], i) => glowOver(x + w / 2, y + h / 2, w / 2, h / 2, i * 0.4)).join(""), gradients));
write(`${animations}/quorvane_back_view.svg`, svg(VB, seatBack + backZones.map(([x, y, w, h], i) => glowOver(x + w / 2, y + h / 2, w / 2, h / 2, i * 0.4)).join(""), gradients));
const swap = (from, to) => `<g>${from}<animate attributeName="opacity" values="1;0" dur="0.6s" fill="freeze"/></g>
<g opacity="0">${to}<animate attributeName="opacity" values="0;1" dur="0.6s" begin="0.3s" fill="freeze"/></g>`;
write(`${animations}/quorvane_switch_to_seat.svg`, svg(VB, swap(seatBack, seatTop), gradients));
write(`${animations}/quorvane_switch_to_back.svg`, svg(VB, swap(seatTop, seatBack), gradients));
write(`${animations}/quorvane_onboarding.svg`, svg(VB, seatFront + glowOver(300, 300, 150, 150) + glowOver(300, 540, 150, 70, 0.8), gradients));
const litInTurn = (rects) =>
  rects.map(([x, y, w, h], i) => `<rect x="${x}" y="${y}" width="${w}" height="${h}" rx="18" fill="${BLUE}" fill-opacity="0.18" stroke="${BLUE}" stroke-width="3" opacity="0">
<animate attributeName="opacity" values="0;1" dur="0.1s" begin="${i * 0.08}s" fill="freeze"/></rect>`).join("");
write(`${animations}/quorvane_zone_testing.svg`, svg(VB, seatFront + litInTurn([...frontSeatZones, ...frontBackZones]), gradients));

// Badge icons: a round blue "connected" seat with a tick, a red reconnect arrow, a glowing and a
// spinning red animation.
const disc = (fill) => `<circle cx="24" cy="24" r="24" fill="${fill}"/>`;
write("src/assets/connected.svg", svg("0 0 48 48", `${disc("#1b2f45")}
<path d="M17 12 C17 10 19 9 21 9 L22 9 C24 9 24 11 24 12 L23 26 L31 26 C33 26 34 28 33 30 L31 36 L17 36 Z" fill="none" stroke="${BLUE}" stroke-width="2.5" stroke-linejoin="round"/>
<path d="M27 15 L30 18 L36 11" fill="none" stroke="${BLUE}" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round"/>`));
const arrow = (color) => `<path d="M33 17 A11 11 0 1 0 35 26" fill="none" stroke="${color}" stroke-width="3" stroke-linecap="round"/><path d="M34 10 L34 18 L26 18" fill="none" stroke="${color}" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>`;
write("src/assets/reconnect.svg", svg("0 0 48 48", `${disc("#3a1f18")}${arrow("#ff4d00")}`));
write("src/assets/reconnect_animation_red.svg", svg("0 0 48 48", `${disc("#3a1f18")}<g>${arrow("#ff4d00")}<animateTransform attributeName="transform" type="rotate" from="0 24 24" to="360 24 24" dur="1s" repeatCount="indefinite"/></g>`));
write("src/assets/glow.svg", svg("0 0 48 48", `<circle cx="24" cy="24" r="24" fill="#2c2222"/>
<circle cx="24" cy="24" r="8" fill="#ff4d00"><animate attributeName="r" values="6;10;6" dur="1.6s" repeatCount="indefinite"/></circle>
<circle cx="24" cy="24" r="14" fill="none" stroke="#ff4d00" stroke-width="2"><animate attributeName="r" values="10;22" dur="1.6s" repeatCount="indefinite"/><animate attributeName="opacity" values="0.8;0" dur="1.6s" repeatCount="indefinite"/></circle>`));
write("src/assets/settings-icon.svg", svg("0 0 80 80", `<rect width="80" height="80" rx="16" fill="#1b2f45"/>
<g fill="none" stroke="${BLUE}" stroke-width="5" stroke-linecap="round"><circle cx="40" cy="40" r="10"/>
<path d="M40 16v8M40 56v8M16 40h8M56 40h8M23 23l6 6M51 51l6 6M23 57l6-6M51 29l6-6"/></g>`));
write("src/assets/update.svg", svg("0 0 66 66", `<rect width="66" height="66" rx="12" fill="${BLUE}"/>
<path d="M33 16 V42 M22 32 L33 43 L44 32 M20 50 H46" fill="none" stroke="#fff" stroke-width="5" stroke-linecap="round" stroke-linejoin="round"/>`));

// Game title pictures: plain typographic tiles.
const tiles = {
  ac: ["AC", "#7a1f1f"],
  acc: ["ACC", "#7a3b12"],
  "ac-evo": ["AC EVO", "#5a1a2e"],
  ac_rally: ["AC RALLY", "#4d3a12"],
  iracing: ["iRACING", "#173a63"],
  f1_24: ["F1 24", "#5c1111"],
  f1_25: ["F1 25", "#611a3a"],
  lmu: ["LMU", "#1f3f57"],
  pmr: ["PMR", "#27452b"],
  r3e: ["R3E", "#3d2a52"],
  AMS2: ["AMS2", "#134845"],
};
for (const [file, [label, colour]] of Object.entries(tiles)) {
  const size = label.length > 6 ? 22 : label.length > 4 ? 28 : 36;
  write(`src/assets/games/${file}.svg`, svg("0 0 160 160", `<rect width="160" height="160" rx="20" fill="${colour}"/>
<rect x="10" y="10" width="140" height="140" rx="14" fill="none" stroke="#ffffff" stroke-opacity="0.25" stroke-width="2"/>
<text x="80" y="${80 + size * 0.35}" font-family="Figtree, Arial, sans-serif" font-weight="700" font-size="${size}" fill="#ffffff" text-anchor="middle" letter-spacing="1">${label}</text>`));
}
