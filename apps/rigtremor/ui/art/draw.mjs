// Draws the UI's artwork (chair pictures, chair animations, badge icons, game title tiles) as SVG.
// The endless animations (the glows) are drawn as SVG too and then rendered into animated PNGs of a
// few frames a second (art/frames.mjs, in Chromium). Run with `node art/draw.mjs` from the ui folder
// after changing a drawing; the outputs are committed.
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { renderAnimations } from "./frames.mjs";

const ui = join(dirname(fileURLToPath(import.meta.url)), "..");
const write = (path, text) => {
  const full = join(ui, path);
  mkdirSync(dirname(full), { recursive: true });
  writeFileSync(full, text.replace(/\n\s*/g, "\n").trim() + "\n");
};
const writeBytes = (path) => (bytes) => {
  const full = join(ui, path);
  mkdirSync(dirname(full), { recursive: true });
  writeFileSync(full, bytes);
};
// The animations rendered into frames at the end (art/frames.mjs).
const frameJobs = [];

const BLUE = "#3d8ad2";
const svg = (viewBox, body, defs = "") =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${viewBox}">${defs ? `<defs>${defs}</defs>` : ""}${body}</svg>`;
const n = (value) => String(Math.round(value * 100) / 100);

// The seat is drawn once, lying on its back as seen from above: the cushion at the top with its front
// edge up, the backrest below it and the headrest at the bottom, the sitter's left on the left (as
// the zone tiles and the quadrant buttons have it). Units are the zone-testing page's pixels at full
// size (16 to a rem) with the origin at the point that page places its tiles from, so each zone's
// area is exactly the tile of the zone number that drives it. The other pictures show the same
// drawing moved and scaled (home page) or a part of it (the seat and back views).
const REM = 16;
const TILE_W = 8.0625 * REM;
const TILE_H = 5.4375 * REM;
// seat zone, tile offset x and y (rem), the corner with the large radius
const ZONE_AREAS = [
  ["seatFrontLeft", -8.125, -25.625, "topLeft"],
  ["seatFrontRight", 0.625, -25.625, "topRight"],
  ["seatMiddleLeft", -8.125, -19.6875, "bottomLeft"],
  ["seatMiddleRight", 0.625, -19.6875, "bottomRight"],
  ["backrestBottomLeft", -8.125, -4.375, "topLeft"],
  ["backrestBottomRight", 0.625, -4.375, "topRight"],
  ["backrestMiddleLeft", -8.125, 1.5625, "bottomLeft"],
  ["backrestMiddleRight", 0.625, 1.5625, "bottomRight"],
].map(([zone, x, y, large]) => ({ zone, x: x * REM, y: y * REM, w: TILE_W, h: TILE_H, radii: tileRadii(large) }));
const SEAT_ZONES = ZONE_AREAS.filter((a) => a.zone.startsWith("seat"));
const BACK_ZONES = ZONE_AREAS.filter((a) => a.zone.startsWith("backrest"));

// A tile's corner radii (top left, top right, bottom right, bottom left) as the page's CSS gives
// them: 6.875 rem at the large corner, 2.1875 rem opposite it, 1.25 rem at the other two, all
// scaled down together where two on one side would not fit (CSS's rule for border-radius).
function tileRadii(large) {
  const corners = ["topLeft", "topRight", "bottomRight", "bottomLeft"];
  const at = corners.indexOf(large);
  const radii = corners.map((_, i) => (i === at ? 6.875 : i === (at + 2) % 4 ? 2.1875 : 1.25) * REM);
  const [tl, tr, br, bl] = radii;
  const f = Math.min(1, TILE_W / (tl + tr), TILE_W / (bl + br), TILE_H / (tl + bl), TILE_H / (tr + br));
  return radii.map((r) => r * f);
}

function roundedPath(x, y, w, h, [tl, tr, br, bl]) {
  return `M${n(x + tl)} ${n(y)}H${n(x + w - tr)}A${n(tr)} ${n(tr)} 0 0 1 ${n(x + w)} ${n(y + tr)}` +
    `V${n(y + h - br)}A${n(br)} ${n(br)} 0 0 1 ${n(x + w - br)} ${n(y + h)}H${n(x + bl)}` +
    `A${n(bl)} ${n(bl)} 0 0 1 ${n(x)} ${n(y + h - bl)}V${n(y + tl)}A${n(tl)} ${n(tl)} 0 0 1 ${n(x + tl)} ${n(y)}Z`;
}
const rounded = (x, y, w, h, radii, attrs) =>
  `<path d="${roundedPath(x, y, w, h, typeof radii === "number" ? [radii, radii, radii, radii] : radii)}" ${attrs}/>`;
const zonePath = (a) => roundedPath(a.x, a.y, a.w, a.h, a.radii);

// The seat's centre line (between the left and right tiles) and a rectangle mirrored about it.
const AXIS = (-0.0625 + 0.625) / 2 * REM;
const across = (half, y, h, radii, attrs) => rounded(AXIS - half, y, 2 * half, h, radii, attrs);
const pair = (inner, outer, y, h, radii, attrsLeft, attrsRight) =>
  rounded(AXIS - outer, y, outer - inner, h, radii, attrsLeft) + rounded(AXIS + inner, y, outer - inner, h, radii, attrsRight);
const seam = (x1, y1, x2, y2) =>
  `<path d="M${n(x1)} ${n(y1)}L${n(x2)} ${n(y2)}" stroke="#0f1215" stroke-width="2.5" stroke-opacity="0.9"/>` +
  `<path d="M${n(x1)} ${n(y1)}L${n(x2)} ${n(y2)}" stroke="#4a545e" stroke-width="1.2" stroke-dasharray="5 4" stroke-opacity="0.7" transform="translate(1.5 1.5)"/>`;

// Gradients lit from the top of the picture; the flipped set keeps the light on top when a part is
// drawn upside down (the back view).
const gradients = (flip) => {
  const stops = (a, b) => (flip ? [b, a] : [a, b]);
  const linear = (id, [a, b], vertical = true) =>
    `<linearGradient id="${id}" x1="0" y1="0" x2="${vertical ? 0 : 1}" y2="${vertical ? 1 : 0}"><stop offset="0" stop-color="${a}"/><stop offset="1" stop-color="${b}"/></linearGradient>`;
  return linear("shell", stops("#3b434c", "#20262c")) +
    linear("pad", stops("#2a3138", "#191d22")) +
    linear("roll", stops("#323a42", "#1d2227")) +
    linear("bolsterLeft", ["#1c2126", "#39424b"], false) +
    linear("bolsterRight", ["#39424b", "#1c2126"], false) +
    `<radialGradient id="glow" cx="0.5" cy="0.5" r="0.6"><stop offset="0" stop-color="${BLUE}" stop-opacity="0.95"/><stop offset="0.7" stop-color="${BLUE}" stop-opacity="0.55"/><stop offset="1" stop-color="${BLUE}" stop-opacity="0.15"/></radialGradient>` +
    `<filter id="soft" x="-30%" y="-30%" width="160%" height="160%"><feGaussianBlur stdDeviation="7"/></filter>`;
};
const SHELL = 'fill="url(#shell)" stroke="#4d5863" stroke-width="2.5"';
const PAD = 'fill="url(#pad)" stroke="#0f1215" stroke-width="2"';

// An outline symmetric about the centre line from its left half: a start point on the line, then
// segments ["L", x, y] or ["C", x1, y1, x2, y2, x, y] (x measured from the line, negative to the
// left) ending on the line again; the right half runs back mirrored.
function symmetric(start, segments) {
  const at = (x, y) => `${n(AXIS + x)} ${n(y)}`;
  let d = `M${at(...start)}`;
  for (const [kind, ...c] of segments) d += kind === "L" ? `L${at(c[0], c[1])}` : `C${at(c[0], c[1])} ${at(c[2], c[3])} ${at(c[4], c[5])}`;
  const points = [start, ...segments.map((s) => s.slice(-2))];
  for (let i = segments.length - 1; i >= 0; --i) {
    const [kind, ...c] = segments[i];
    const [x, y] = points[i];
    d += kind === "L" ? `L${at(-x, y)}` : `C${at(-c[2], c[3])} ${at(-c[0], c[1])} ${at(-x, y)}`;
  }
  return d + "Z";
}
// A part's left piece and its mirror image on the right.
function mirrored(left, attrsLeft, attrsRight) {
  const at = (x, y, side) => `${n(AXIS + side * x)} ${n(y)}`;
  const piece = (side) => {
    let d = `M${at(...left[0], side)}`;
    for (const [kind, ...c] of left.slice(1)) d += kind === "L" ? `L${at(c[0], c[1], side)}` : `C${at(c[0], c[1], side)} ${at(c[2], c[3], side)} ${at(c[4], c[5], side)}`;
    return d + "Z";
  };
  return `<path d="${piece(1)}" ${attrsLeft}/><path d="${piece(-1)}" ${attrsRight}/>`;
}
const BOLSTER_LEFT = 'fill="url(#bolsterLeft)" stroke="#0f1215" stroke-width="2"';
const BOLSTER_RIGHT = 'fill="url(#bolsterRight)" stroke="#0f1215" stroke-width="2"';

// The cushion: shell, thigh bolsters, the pad that carries the four seat zones, the rear roll.
const CUSHION_PAD = { half: 148, y: -430, h: 224 };
const CUSHION_SHELL = [[0, -454], [
  ["L", -146, -454], ["C", -200, -454, -228, -440, -230, -396], ["L", -228, -200],
  ["C", -228, -178, -216, -166, -196, -164], ["L", 0, -164],
]];
const cushion = () =>
  `<path d="${symmetric(...CUSHION_SHELL)}" ${SHELL}/>` +
  mirrored([[-155, -408], ["C", -155, -428, -166, -442, -186, -442], ["C", -206, -442, -217, -428, -217, -404],
    ["L", -214, -204], ["C", -214, -188, -206, -178, -190, -178], ["C", -172, -178, -158, -188, -156, -206]], BOLSTER_LEFT, BOLSTER_RIGHT) +
  across(CUSHION_PAD.half, CUSHION_PAD.y, CUSHION_PAD.h, [98, 98, 36, 36], `${PAD} data-part="cushion"`) +
  seam(AXIS, CUSHION_PAD.y + 6, AXIS, CUSHION_PAD.y + CUSHION_PAD.h - 6) +
  seam(AXIS - CUSHION_PAD.half + 4, -319, AXIS + CUSHION_PAD.half - 4, -319) +
  across(150, -200, 28, 14, 'fill="url(#roll)" stroke="#0f1215" stroke-width="2"');

// The backrest: shell with shoulder wings and headrest, side bolsters, the lumbar roll, the pad that
// carries the four backrest zones, the shoulder pad with the harness slots, the headrest pad.
const BACK_PAD = { half: 148, y: -90, h: 222 };
const BACKREST_SHELL = [[0, -170], [
  ["L", -194, -170], ["C", -214, -168, -226, -156, -226, -132], ["L", -226, 82],
  ["C", -226, 104, -244, 114, -244, 144], ["C", -244, 190, -224, 210, -190, 211], ["L", -134, 212],
  ["C", -127, 212, -124, 217, -124, 226], ["L", -124, 290], ["C", -124, 322, -102, 340, -62, 340], ["L", 0, 340],
]];
const backrest = () =>
  `<path d="${symmetric(...BACKREST_SHELL)}" ${SHELL}/>` +
  mirrored([[-156, -128], ["C", -156, -142, -166, -150, -182, -150], ["C", -202, -150, -214, -140, -214, -122],
    ["L", -216, 152], ["C", -216, 172, -206, 182, -188, 182], ["C", -168, 182, -157, 172, -157, 152]], BOLSTER_LEFT, BOLSTER_RIGHT) +
  across(150, -146, 46, 18, 'fill="url(#roll)" stroke="#0f1215" stroke-width="2"') +
  across(BACK_PAD.half, BACK_PAD.y, BACK_PAD.h, [36, 36, 48, 48], `${PAD} data-part="backrest"`) +
  seam(AXIS, BACK_PAD.y + 6, AXIS, BACK_PAD.y + BACK_PAD.h - 6) +
  seam(AXIS - BACK_PAD.half + 4, 21, AXIS + BACK_PAD.half - 4, 21) +
  across(150, 140, 62, 20, PAD) +
  pair(44, 94, 162, 16, 8, 'fill="#0d1012"', 'fill="#0d1012"') +
  across(98, 234, 88, [26, 26, 46, 46], PAD) +
  seam(AXIS, 240, AXIS, 316);

// The zone areas as the artwork declares them (no stroke: the tiles and buttons draw the outlines).
const areas = (list) => list.map((a) => `<path data-zone="${a.zone}" d="${zonePath(a)}" fill="none"/>`).join("");

// Glows over zone areas: each area filled and pulsing, `delay` seconds after the one before.
const glows = (list, delay, dur = 1.6) =>
  list.map((a, i) => `<g data-zone="${a.zone}" opacity="0"><path d="${zonePath(a)}" fill="${BLUE}" filter="url(#soft)"/><path d="${zonePath(a)}" fill="url(#glow)" stroke="${BLUE}" stroke-width="2.5"/>` +
    `<animate attributeName="opacity" values="0;1;0" dur="${dur}s" begin="${n(i * delay)}s" repeatCount="indefinite"/></g>`).join("");

// Views. The zone-testing pictures keep the drawing's own units; ZONE_STAGE is where their box lies
// from the tiles' origin, in rem, for the page's CSS.
const ZONE_STAGE = { x: -240, y: -460, w: 490, h: 800 };
const zoneStageBox = `${ZONE_STAGE.x} ${ZONE_STAGE.y} ${ZONE_STAGE.w} ${ZONE_STAGE.h}`;
const STAGE = "0 0 600 700";
// The whole seat on the home page's 600 x 700 stage; the seat and back views show one part, larger,
// with the backrest turned upright (headrest up, its middle zones above its bottom ones).
const VIEWS = {
  home: { scale: 0.78, x: 300, y: 350, cx: AXIS, cy: -58, flip: false },
  seat: { scale: 1.1, x: 300, y: 340, cx: AXIS, cy: -319, flip: false },
  back: { scale: 1.1, x: 300, y: 380, cx: AXIS, cy: 21, flip: true },
};
const place = (view, body) => {
  const v = VIEWS[view];
  return `<g transform="translate(${v.x} ${v.y}) scale(${v.scale} ${v.flip ? -v.scale : v.scale}) translate(${n(-v.cx)} ${n(-v.cy)})">${body}</g>`;
};
const wholeSeat = () => cushion() + backrest();
const still = (view) => {
  if (view === "home") return place("home", wholeSeat() + areas(ZONE_AREAS));
  if (view === "seat") return place("seat", cushion() + areas(SEAT_ZONES));
  return place("back", backrest() + areas(BACK_ZONES));
};
const defs = (view) => gradients(VIEWS[view]?.flip ?? false);

const images = "public/chair-images/generic";
const animations = "public/animations/generic";

write(`${images}/quorvane.svg`, svg(STAGE, still("home"), defs("home")));
write(`${images}/quorvane_top_view.svg`, svg(STAGE, still("seat"), defs("seat")));
write(`${images}/quorvane_back_view.svg`, svg(STAGE, still("back"), defs("back")));
write(`${images}/quorvane_zone_testing.svg`, svg(zoneStageBox, wholeSeat() + areas(ZONE_AREAS), gradients(false)));

// The glows, over the still picture of their view: only the box where they light is rendered, into
// four or five frames a second. The picture changes only at its frames, and only its box is painted
// again: a slow pulse needs no more, and every frame costs the window's web view (and the program,
// which shows it) an update of its own.
// Pixels per stage unit of the rendered frames: the stage's size in a 1360 x 1055 window.
const FRAME_SCALE = 1.5;
// How far a glow reaches beyond its zone's area: the blur (2.5 times its deviation, 7; beyond that it
// adds less than a step of brightness) and half the outline.
const GLOW_REACH = 2.5 * 7 + 1.25;
// The box of a view's glows on the stage: the zone areas placed there and widened by their reach,
// rounded outwards to whole units.
function glowBox(view, list) {
  const v = VIEWS[view];
  const xs = [];
  const ys = [];
  for (const a of list) {
    for (const [x, y] of [[a.x, a.y], [a.x + a.w, a.y + a.h]]) {
      xs.push(v.x + (x - v.cx) * v.scale);
      ys.push(v.flip ? v.y - (y - v.cy) * v.scale : v.y + (y - v.cy) * v.scale);
    }
  }
  const reach = GLOW_REACH * v.scale;
  const x = Math.floor(Math.min(...xs) - reach);
  const y = Math.floor(Math.min(...ys) - reach);
  return { x, y, width: Math.ceil(Math.max(...xs) + reach) - x, height: Math.ceil(Math.max(...ys) + reach) - y };
}
const glowBoxes = {};
// The animation of asset key `key`: `view`'s glows over `list`, each zone `delay` seconds after the
// one before, pulsing over `period` seconds, in `frames` frames.
function glowAnimation(key, file, view, list, delay, period, frames) {
  const box = glowBox(view, list);
  glowBoxes[key] = box;
  frameJobs.push({
    svg: svg(STAGE, place(view, glows(list, delay, period)), defs(view)),
    box,
    period,
    settled: list.length * delay,
    frames,
    scale: FRAME_SCALE,
    write: writeBytes(`${animations}/${file}.png`),
  });
}
// The intensity glows of the home page: the backrest's zones (back intensity) and the cushion's.
glowAnimation("effectTop", "quorvane_effect_top", "home", BACK_ZONES, 0.2, 1.6, 8);
glowAnimation("effectBottom", "quorvane_effect_bottom", "home", SEAT_ZONES, 0.2, 1.6, 8);
glowAnimation("topView", "quorvane_top_view", "seat", SEAT_ZONES, 0.4, 1.6, 8);
glowAnimation("backView", "quorvane_back_view", "back", BACK_ZONES, 0.4, 1.6, 8);
// The whole seat, the largest box: four frames a second.
glowAnimation("onBoarding", "quorvane_onboarding", "home", [...SEAT_ZONES, ...BACK_ZONES], 0.2, 2.4, 10);
for (const file of ["quorvane_effect_top", "quorvane_effect_bottom", "quorvane_top_view", "quorvane_back_view", "quorvane_onboarding"]) {
  rmSync(join(ui, `${animations}/${file}.svg`), { force: true });
}
// The switches fade one view into the other; the back view's gradients are the flipped set, so the
// seat view fades in over a fresh set of its own.
const swap = (fromView, toView) =>
  `<g>${still(fromView)}<animate attributeName="opacity" values="1;0" dur="0.6s" fill="freeze"/></g>` +
  `<g opacity="0">${still(toView).replaceAll("url(#", "url(#to-")}<animate attributeName="opacity" values="0;1" dur="0.6s" begin="0.3s" fill="freeze"/></g>`;
const prefixed = (view) => defs(view).replaceAll('id="', 'id="to-');
write(`${animations}/quorvane_switch_to_seat.svg`, svg(STAGE, swap("back", "seat"), defs("back") + prefixed("seat")));
write(`${animations}/quorvane_switch_to_back.svg`, svg(STAGE, swap("seat", "back"), defs("seat") + prefixed("back")));
// Opening the zone-testing page: the tiles' places light up in turn before the tiles appear.
const litInTurn = ZONE_AREAS.map((a, i) => `<path data-zone="${a.zone}" d="${zonePath(a)}" fill="${BLUE}" fill-opacity="0.18" stroke="${BLUE}" stroke-width="2" opacity="0">` +
  `<animate attributeName="opacity" values="0;1" dur="0.1s" begin="${n(i * 0.08)}s" fill="freeze"/></path>`).join("");
write(`${animations}/quorvane_zone_testing.svg`, svg(zoneStageBox, wholeSeat() + litInTurn, gradients(false)));

// Where the quadrant buttons of the seat and back views lie: each zone's area on the 600 x 700
// stage, in percent, with its corner radii (CSS border-radius, horizontal / vertical percentages).
function stageArea(view, a) {
  const v = VIEWS[view];
  const x = v.x + (a.x - v.cx) * v.scale;
  const top = v.flip ? v.y - (a.y + a.h - v.cy) * v.scale : v.y + (a.y - v.cy) * v.scale;
  const w = a.w * v.scale;
  const h = a.h * v.scale;
  // Turned upright, a corner at the top of the area comes to its bottom.
  const [tl, tr, br, bl] = v.flip ? [a.radii[3], a.radii[2], a.radii[1], a.radii[0]] : a.radii;
  const pct = (value, of) => Math.round((value / of) * 1e5) / 1e3;
  const radii = [tl, tr, br, bl].map((r) => r * v.scale);
  return {
    left: pct(x, 600), top: pct(top, 700), width: pct(w, 600), height: pct(h, 700),
    radius: `${radii.map((r) => `${pct(r, w)}%`).join(" ")} / ${radii.map((r) => `${pct(r, h)}%`).join(" ")}`,
  };
}
const QUADRANT_OF = {
  seat: { topLeft: "seatFrontLeft", topRight: "seatFrontRight", middleLeft: "seatMiddleLeft", middleRight: "seatMiddleRight" },
  back: { topLeft: "backrestMiddleLeft", topRight: "backrestMiddleRight", middleLeft: "backrestBottomLeft", middleRight: "backrestBottomRight" },
};
const quadrantAreas = Object.fromEntries(Object.entries(QUADRANT_OF).map(([view, quadrants]) => [view,
  Object.fromEntries(Object.entries(quadrants).map(([quadrant, zone]) => [quadrant, stageArea(view, ZONE_AREAS.find((a) => a.zone === zone))]))]));
// Where the glow animations lie on the 600 x 700 stage, in percent.
const stagePercent = (value, of) => Math.round((value / of) * 1e5) / 1e3;
const glowPlaces = Object.fromEntries(Object.entries(glowBoxes).map(([key, b]) => [key,
  { left: stagePercent(b.x, 600), top: stagePercent(b.y, 700), width: stagePercent(b.width, 600), height: stagePercent(b.height, 700) }]));
// Where each view's drawing lies on the 600 x 700 stage: the box of its shells' outlines (every point
// and control point of them, so the curves lie within) and their strokes, in fractions of the stage.
function stageDrawing(view, shells) {
  const v = VIEWS[view];
  const half = 1.25;
  const xs = [];
  const ys = [];
  for (const [start, segments] of shells) {
    for (const [x, y] of [start, ...segments.flatMap(([, ...c]) => c.flatMap((value, i) => (i % 2 ? [] : [[value, c[i + 1]]])))]) {
      xs.push(AXIS - Math.abs(x) - half, AXIS + Math.abs(x) + half);
      ys.push(y - half, y + half);
    }
  }
  const onStage = (y) => (v.flip ? v.y - (y - v.cy) * v.scale : v.y + (y - v.cy) * v.scale);
  const [top, bottom] = [onStage(Math.min(...ys)), onStage(Math.max(...ys))].sort((a, b) => a - b);
  // Rounded outwards.
  const fraction = (value, of, round) => round((value / of) * 1e4) / 1e4;
  return {
    left: fraction(v.x + (Math.min(...xs) - v.cx) * v.scale, 600, Math.floor),
    right: fraction(v.x + (Math.max(...xs) - v.cx) * v.scale, 600, Math.ceil),
    top: fraction(top, 700, Math.floor),
    bottom: fraction(bottom, 700, Math.ceil),
  };
}
const stageDrawings = {
  home: stageDrawing("home", [CUSHION_SHELL, BACKREST_SHELL]),
  seat: stageDrawing("seat", [CUSHION_SHELL]),
  back: stageDrawing("back", [BACKREST_SHELL]),
};
const box = ZONE_STAGE;
writeFileSync(join(ui, "src/tables/seatArt.ts"), `// Written by art/draw.mjs from the seat drawing: do not edit.
// The zone-testing picture's box from the tiles' origin, in rem.
export const ZONE_TESTING_PICTURE = ${JSON.stringify({ left: box.x / REM, top: box.y / REM, width: box.w / REM, height: box.h / REM })};
// The quadrant buttons of the seat and back views: each zone's area on the 600 x 700 chair stage, in
// percent, and its corner radii as CSS border-radius.
export const QUADRANT_AREAS = ${JSON.stringify(quadrantAreas, null, 2)};
// Where the drawing of the whole seat (home) and of the seat and back views lies on the 600 x 700
// chair stage, in fractions of its width and height.
export const STAGE_DRAWINGS = ${JSON.stringify(stageDrawings, null, 2)};
// Where each glow animation (its asset key) lies on the 600 x 700 chair stage, in percent.
export const GLOW_PLACES = ${JSON.stringify(glowPlaces, null, 2)};
`);

// Badge icons: a round blue "connected" seat with a tick, a red reconnect arrow, a glowing and a
// spinning red animation.
const disc = (fill) => `<circle cx="24" cy="24" r="24" fill="${fill}"/>`;
write("src/assets/connected.svg", svg("0 0 48 48", `${disc("#1b2f45")}
<path d="M17 12 C17 10 19 9 21 9 L22 9 C24 9 24 11 24 12 L23 26 L31 26 C33 26 34 28 33 30 L31 36 L17 36 Z" fill="none" stroke="${BLUE}" stroke-width="2.5" stroke-linejoin="round"/>
<path d="M27 15 L30 18 L36 11" fill="none" stroke="${BLUE}" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round"/>`));
const arrow = (color) => `<path d="M33 17 A11 11 0 1 0 35 26" fill="none" stroke="${color}" stroke-width="3" stroke-linecap="round"/><path d="M34 10 L34 18 L26 18" fill="none" stroke="${color}" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>`;
write("src/assets/reconnect.svg", svg("0 0 48 48", `${disc("#3a1f18")}${arrow("#ff4d00")}`));
write("src/assets/reconnect_animation_red.svg", svg("0 0 48 48", `${disc("#3a1f18")}<g>${arrow("#ff4d00")}<animateTransform attributeName="transform" type="rotate" from="0 24 24" to="360 24 24" dur="1s" repeatCount="indefinite"/></g>`));
// The "no connection" glow: a pulsing red dot with a ring that widens and fades, in frames (it shows
// on every page while the seat is away).
frameJobs.push({
  svg: svg("0 0 48 48", `<circle cx="24" cy="24" r="24" fill="#2c2222"/>
<circle cx="24" cy="24" r="8" fill="#ff4d00"><animate attributeName="r" values="6;10;6" dur="1.6s" repeatCount="indefinite"/></circle>
<circle cx="24" cy="24" r="14" fill="none" stroke="#ff4d00" stroke-width="2"><animate attributeName="r" values="10;22" dur="1.6s" repeatCount="indefinite"/><animate attributeName="opacity" values="0.8;0" dur="1.6s" repeatCount="indefinite"/></circle>`),
  box: { x: 0, y: 0, width: 48, height: 48 },
  period: 1.6,
  frames: 8,
  scale: 2,
  write: writeBytes("src/assets/glow.png"),
});
rmSync(join(ui, "src/assets/glow.svg"), { force: true });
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

await renderAnimations(frameJobs);
