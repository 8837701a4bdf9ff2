// Draws the programs' icon (a racing seat seen from the side, shaking) and writes it in the forms the
// programs carry: RGBA pixels for the window and the tray (src/icon_images.inc), and the icon files
// of their Windows resources. Run with `node libs/app-icon/art/draw-icon.mjs`; outputs are committed.
//
// The shapes are tested per sample (8 x 8 samples a pixel) and laid over each other with their
// coverage as alpha, so every size is drawn from the same geometry without an image library.
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..", "..");

// Geometry on a 256 x 256 canvas. Each shape: inside(x, y) and its colour at (x, y).
const rgb = (hex) => [parseInt(hex.slice(1, 3), 16), parseInt(hex.slice(3, 5), 16), parseInt(hex.slice(5, 7), 16)];
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * Math.min(Math.max(t, 0), 1));

// A rectangle with rounded corners, turned by `angle` degrees about its centre.
function roundedRect(cx, cy, w, h, r, angle = 0) {
  const c = Math.cos((-angle * Math.PI) / 180);
  const s = Math.sin((-angle * Math.PI) / 180);
  return (x, y) => {
    const dx = x - cx;
    const dy = y - cy;
    const u = Math.abs(dx * c - dy * s) - (w / 2 - r);
    const v = Math.abs(dx * s + dy * c) - (h / 2 - r);
    return Math.hypot(Math.max(u, 0), Math.max(v, 0)) + Math.min(Math.max(u, v), 0) <= r;
  };
}
// A stroked arc about (cx, cy) of radius r and width w from `from` to `to` degrees (0 = right,
// clockwise on screen), with round ends.
function arc(cx, cy, r, w, from, to) {
  const end = (deg) => [cx + r * Math.cos((deg * Math.PI) / 180), cy + r * Math.sin((deg * Math.PI) / 180)];
  const [a, b] = [end(from), end(to)];
  return (x, y) => {
    const angle = (Math.atan2(y - cy, x - cx) * 180) / Math.PI;
    const within = angle >= from && angle <= to && Math.abs(Math.hypot(x - cx, y - cy) - r) <= w / 2;
    return within || Math.hypot(x - a[0], y - a[1]) <= w / 2 || Math.hypot(x - b[0], y - b[1]) <= w / 2;
  };
}

const TILE_TOP = rgb("#2b3d50");
const TILE_BOTTOM = rgb("#12171c");
const BLUE = rgb("#3d8ad2");
const LIGHT_BLUE = rgb("#7fb8ee");

// Small sizes lose the rail and one wave and draw the rest bolder, so that 16 pixels still read.
function shapes(size) {
  const small = size <= 24;
  const waveWidth = small ? 22 : 16;
  const list = [
    { inside: roundedRect(128, 128, 256, 256, 56), colour: (_x, y) => mix(TILE_TOP, TILE_BOTTOM, y / 256) },
    // the backrest and headrest, leaning back
    { inside: roundedRect(86, 112, small ? 50 : 44, 168, small ? 24 : 22, -10), colour: (_x, y) => mix(LIGHT_BLUE, BLUE, (y - 30) / 160) },
    // the cushion
    { inside: roundedRect(134, 188, 120, small ? 48 : 42, small ? 22 : 20), colour: () => BLUE },
    // the shaking: waves beside the backrest
    { inside: arc(120, 112, 58, waveWidth, -50, 50), colour: () => LIGHT_BLUE },
  ];
  if (!small) {
    // the gap between the headrest and the backrest
    list.push({ inside: roundedRect(79, 70, 60, 7, 3.5, -10), colour: (_x, y) => mix(TILE_TOP, TILE_BOTTOM, y / 256) });
    list.push({ inside: arc(120, 112, 92, waveWidth, -42, 42), colour: () => LIGHT_BLUE });
    list.push({ inside: roundedRect(136, 226, 84, 12, 6), colour: () => mix(BLUE, TILE_BOTTOM, 0.45) });
  }
  return list;
}

// RGBA (straight alpha) at `size` pixels.
function render(size) {
  const samples = 8;
  const scale = 256 / size;
  const pixels = new Uint8Array(size * size * 4);
  const list = shapes(size);
  for (let py = 0; py < size; ++py) {
    for (let px = 0; px < size; ++px) {
      let [r, g, b, a] = [0, 0, 0, 0];
      for (const shape of list) {
        let hits = 0;
        let colour = [0, 0, 0];
        for (let sy = 0; sy < samples; ++sy) {
          for (let sx = 0; sx < samples; ++sx) {
            const x = (px + (sx + 0.5) / samples) * scale;
            const y = (py + (sy + 0.5) / samples) * scale;
            if (shape.inside(x, y)) {
              ++hits;
              colour = colour.map((v, i) => v + shape.colour(x, y)[i]);
            }
          }
        }
        if (hits === 0) continue;
        const coverage = hits / (samples * samples);
        const c = colour.map((v) => v / hits);
        // "over", premultiplied
        [r, g, b] = [r, g, b].map((v, i) => c[i] * coverage + v * (1 - coverage));
        a = coverage + a * (1 - coverage);
      }
      const at = (py * size + px) * 4;
      pixels.set(a > 0 ? [r / a, g / a, b / a].map(Math.round).concat(Math.round(a * 255)) : [0, 0, 0, 0], at);
    }
  }
  return pixels;
}

// PNG: 8-bit RGBA, no interlace.
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (bytes) => {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
function png(size, pixels) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; ++y) Buffer.from(pixels.buffer, y * size * 4, size * 4).copy(rows, y * (size * 4 + 1) + 1);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// ICO: a directory of images, each stored as PNG, 32 bits per pixel, in the given order.
function ico(sizes) {
  const images = sizes.map((size) => png(size, render(size)));
  const head = Buffer.alloc(6 + 16 * sizes.length);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(sizes.length, 4);
  let offset = head.length;
  sizes.forEach((size, i) => {
    const entry = 6 + 16 * i;
    head.writeUInt8(size >= 256 ? 0 : size, entry);
    head.writeUInt8(size >= 256 ? 0 : size, entry + 1);
    head.writeUInt16LE(1, entry + 4);
    head.writeUInt16LE(32, entry + 6);
    head.writeUInt32LE(images[i].length, entry + 8);
    head.writeUInt32LE(offset, entry + 12);
    offset += images[i].length;
  });
  return Buffer.concat([head, ...images]);
}

// The pixels the programs carry for their windows and trays.
const CARRIED = [16, 32, 48];
let inc = "// Written by libs/app-icon/art/draw-icon.mjs: do not edit. RGBA, rows from the top.\n";
for (const size of CARRIED) {
  const pixels = render(size);
  inc += `constexpr std::uint8_t kIcon${size}[${pixels.length}] = {\n`;
  for (let i = 0; i < pixels.length; i += 16) {
    inc += `    ${Array.from(pixels.subarray(i, i + 16), (v) => `0x${v.toString(16).padStart(2, "0")}`).join(", ")},\n`;
  }
  inc += "};\n";
}
writeFileSync(join(here, "..", "src", "icon_images.inc"), inc);

// The programs' icon resources: the application's four images, the updater's six in its order.
writeFileSync(join(root, "apps/rigtremor/src/app/src/os/win32/rigtremor.ico"), ico([16, 32, 48, 256]));
writeFileSync(join(root, "apps/tarvik-firmware-updater/src/os/win32/updater.ico"), ico([32, 16, 24, 48, 64, 256]));
if (process.env.ICON_PREVIEW) for (const size of [16, 24, 32, 48, 64, 256]) writeFileSync(join(process.env.ICON_PREVIEW, `icon-${size}.png`), png(size, render(size)));
