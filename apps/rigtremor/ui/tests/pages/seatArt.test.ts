// The seat pictures against what stands on them, in Chromium at several window sizes: the zone
// tiles of the zone-testing page on the zones they drive, the quadrant buttons of the seat and back
// views on their zones, and every glow on the zone areas of the picture it plays over. The zone areas
// are the [data-zone] elements of the pictures, measured where the page shows them.
import { afterEach, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { origin, session, usePages } from "./harness";
import { CHAIR_ASSETS } from "../../src/tables/chair";
import { GLOW_PLACES } from "../../src/tables/seatArt";

usePages();

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}
interface Art {
  // The picture's box on the screen, and the boxes of its zone areas and parts there.
  picture: Box;
  zones: Record<string, Box[]>;
  parts: Record<string, Box>;
}

const WINDOWS = [
  { width: 1360, height: 1055 },
  { width: 800, height: 600 },
  { width: 800, height: 1055 },
  { width: 1920, height: 1080 },
];
const DEFAULT_WINDOW = { width: 1360, height: 900 };

afterEach(async () => {
  const { page } = await session.open();
  await page.setViewportSize(DEFAULT_WINDOW);
});

// Draws the SVG that `img` shows inline over it, with the same box (both keep the picture's aspect
// and centre it), and measures its [data-zone] and [data-part] elements; `src` replaces the image's
// own picture (another picture of the same stage).
function measureArt(page: Page, img: string, src?: string): Promise<Art> {
  return page.evaluate(
    async ([selector, other]) => {
      const image = document.querySelector(selector) as HTMLImageElement;
      const rect = image.getBoundingClientRect();
      const text = await (await fetch(other ?? image.src)).text();
      const svg = new DOMParser().parseFromString(text, "image/svg+xml").documentElement as unknown as SVGSVGElement;
      const drawn = document.importNode(svg, true) as SVGSVGElement;
      Object.assign(drawn.style, {
        position: "fixed", left: `${rect.x}px`, top: `${rect.y}px`, width: `${rect.width}px`, height: `${rect.height}px`,
        visibility: "hidden",
      });
      document.body.append(drawn);
      const box = (element: Element) => {
        const { x, y, width, height } = element.getBoundingClientRect();
        return { x, y, width, height };
      };
      const zones: Record<string, Box[]> = {};
      for (const element of drawn.querySelectorAll("[data-zone]")) {
        (zones[element.getAttribute("data-zone")!] ??= []).push(box(element));
      }
      const parts: Record<string, Box> = {};
      for (const element of drawn.querySelectorAll("[data-part]")) parts[element.getAttribute("data-part")!] = box(element);
      drawn.remove();
      return { picture: box(image), zones, parts };
    },
    [img, src] as const,
  );
}

const boxOf = async (page: Page, selector: string): Promise<Box> => {
  const box = await page.locator(selector).boundingBox();
  expect(box, selector).not.toBeNull();
  return box!;
};
const expectSameBox = (actual: Box, expected: Box, what: string) => {
  for (const key of ["x", "y", "width", "height"] as const) expect(Math.abs(actual[key] - expected[key]), `${what}: ${key}`).toBeLessThan(1);
};
const inside = (inner: Box, outer: Box) =>
  inner.x >= outer.x - 0.5 && inner.y >= outer.y - 0.5 &&
  inner.x + inner.width <= outer.x + outer.width + 0.5 && inner.y + inner.height <= outer.y + outer.height + 0.5;
const overlap = (a: Box, b: Box) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

// The part of the seat each zone lies on, and its side.
const partOf = (zone: string) => (zone.startsWith("seat") ? "cushion" : "backrest");
const leftOf = (zone: string) => zone.endsWith("Left");
function expectOnItsPart(art: Art, zone: string, box: Box) {
  const part = art.parts[partOf(zone)];
  expect(inside(box, part), `${zone} on the ${partOf(zone)}`).toBe(true);
  const middle = part.x + part.width / 2;
  expect(leftOf(zone) ? box.x + box.width <= middle + 8 : box.x >= middle - 8, `${zone} on its side`).toBe(true);
}

describe("zone testing", () => {
  // The zone each tile's number drives (through the board's channel) and the tile's offset from the
  // window's centre at full size, in rem.
  const TILES = [
    { zone: 1, drives: "seatFrontLeft", x: -8.125, y: -25.625 },
    { zone: 2, drives: "seatFrontRight", x: 0.625, y: -25.625 },
    { zone: 3, drives: "seatMiddleLeft", x: -8.125, y: -19.6875 },
    { zone: 4, drives: "seatMiddleRight", x: 0.625, y: -19.6875 },
    { zone: 5, drives: "backrestBottomLeft", x: -8.125, y: -4.375 },
    { zone: 6, drives: "backrestBottomRight", x: 0.625, y: -4.375 },
    { zone: 7, drives: "backrestMiddleLeft", x: -8.125, y: 1.5625 },
    { zone: 8, drives: "backrestMiddleRight", x: 0.625, y: 1.5625 },
  ];
  const REM = 16;

  test.each(WINDOWS)("at $width x $height every tile lies on its zone, clear of the panel and the header", async (window) => {
    const { page } = await session.open({ responses: { inital_config_for_test: { ok: null } } });
    await page.setViewportSize(window);
    await page.goto(`${origin}/zone-testing/`);
    await page.locator(".zone-tile").nth(7).waitFor();
    const art = await measureArt(page, ".zone-stage-picture");
    const panel = await boxOf(page, ".zone-testing-left .components-background");
    const header = [await boxOf(page, "button[aria-label=Menu]"), await boxOf(page, "[data-testid=connection-badge]")];
    const full = window.height >= 1055 && window.width >= 1360;

    for (const { zone, drives, x, y } of TILES) {
      const tile = await boxOf(page, `[data-testid=zone-tile-${zone}]`);
      expect(art.zones[drives], drives).toHaveLength(1);
      expectSameBox(tile, art.zones[drives][0], `tile ${zone} on ${drives}`);
      expectOnItsPart(art, drives, tile);
      if (full) {
        expectSameBox(tile, { x: window.width / 2 + x * REM, y: window.height / 2 + y * REM, width: 8.0625 * REM, height: 5.4375 * REM },
          `tile ${zone} as placed from the centre`);
      }
      const badge = page.getByTestId(`zone-tile-${zone}`).locator(".zone-badge");
      expect(await badge.textContent()).toBe(String(zone));
      expect(inside(await badge.boundingBox() as Box, tile), `badge ${zone} in its tile`).toBe(true);
    }
    // The seat with its tiles stays whole in the window, beside the panel and below the header's
    // controls.
    const { picture } = art;
    expect(inside(picture, { x: 0, y: 0, ...window }), "the seat in the window").toBe(true);
    expect(overlap(picture, panel), "the seat beside the panel").toBe(false);
    expect(inside(panel, { x: 0, y: 0, ...window }), "the panel in the window").toBe(true);
    for (const control of header) expect(overlap(picture, control), "the seat clear of the header").toBe(false);
  });
});

describe("seat and back views", () => {
  const QUADRANTS = {
    seat: { "top-left": "seatFrontLeft", "top-right": "seatFrontRight", "middle-left": "seatMiddleLeft", "middle-right": "seatMiddleRight" },
    back: { "top-left": "backrestMiddleLeft", "top-right": "backrestMiddleRight", "middle-left": "backrestBottomLeft", "middle-right": "backrestBottomRight" },
  };

  test.each(WINDOWS.flatMap((window) => (["seat", "back"] as const).map((view) => ({ view, ...window }))))(
    "the $view view's quadrant buttons lie on its zones at $width x $height, clear of the panel",
    async ({ view, width, height }) => {
      const { page } = await session.open();
      await page.setViewportSize({ width, height });
      await page.goto(`${origin}/effects/tune-effect/${view}/engine/`);
      await page.locator(".zone-button").nth(3).waitFor();
      const art = await measureArt(page, ".background-picture");
      const panel = await boxOf(page, ".page .components-background");
      for (const [button, zone] of Object.entries(QUADRANTS[view])) {
        const box = await boxOf(page, `.zone-button[aria-label=${button}]`);
        expect(art.zones[zone], zone).toHaveLength(1);
        expectSameBox(box, art.zones[zone][0], `${button} on ${zone}`);
        expectOnItsPart(art, zone, box);
        expect(overlap(box, panel), `${button} beside the panel`).toBe(false);
      }
    },
  );
});

describe("glows", () => {
  // Each animation (frames of its box of the stage) placed on the stage as the page places it, against
  // the still picture it plays over: every zone it lights peaks on that picture's area of the zone,
  // the zone's area lies within its box, and the zones it does not light stay dark.
  const SEAT = ["seatFrontLeft", "seatFrontRight", "seatMiddleLeft", "seatMiddleRight"];
  const BACK = ["backrestBottomLeft", "backrestBottomRight", "backrestMiddleLeft", "backrestMiddleRight"];
  const CASES = [
    { name: "seat intensity on the home page", glow: "effectBottom", still: "chair-images/generic/quorvane.svg", lit: SEAT },
    { name: "back intensity on the home page", glow: "effectTop", still: "chair-images/generic/quorvane.svg", lit: BACK },
    { name: "seat view", glow: "topView", still: "chair-images/generic/quorvane_top_view.svg", lit: SEAT },
    { name: "back view", glow: "backView", still: "chair-images/generic/quorvane_back_view.svg", lit: BACK },
    { name: "onboarding", glow: "onBoarding", still: "chair-images/generic/quorvane.svg", lit: [...SEAT, ...BACK] },
  ] as const;

  test.each(CASES)("$name: lit on the zones' areas", async ({ glow, still, lit }) => {
    const { page } = await session.open();
    await page.goto(`${origin}/`);
    await page.locator(".chair-stage .background-picture").first().waitFor();
    const picture = await measureArt(page, ".chair-stage .background-picture", `/${still}`);
    const place = GLOW_PLACES[glow];
    const stage = picture.picture;
    const box = {
      x: stage.x + (stage.width * place.left) / 100,
      y: stage.y + (stage.height * place.top) / 100,
      width: (stage.width * place.width) / 100,
      height: (stage.height * place.height) / 100,
    };
    // The brightest alpha each zone's centre gets in any frame, the frames decoded in the page.
    const centres = Object.entries(picture.zones).map(([zone, [area]]) => [
      zone,
      ((area.x + area.width / 2 - box.x) / box.width),
      ((area.y + area.height / 2 - box.y) / box.height),
    ] as const);
    const peaks = await page.evaluate(
      async ([src, points]) => {
        const decoder = new ImageDecoder({ data: (await fetch(src)).body!, type: "image/png" });
        await decoder.completed;
        const frames = decoder.tracks.selectedTrack!.frameCount;
        const peak: Record<string, number> = {};
        for (let index = 0; index < frames; ++index) {
          const { image } = await decoder.decode({ frameIndex: index });
          const canvas = new OffscreenCanvas(image.displayWidth, image.displayHeight);
          const context = canvas.getContext("2d")!;
          context.drawImage(image, 0, 0);
          for (const [zone, u, v] of points) {
            const inside = u >= 0 && u < 1 && v >= 0 && v < 1;
            const alpha = inside ? context.getImageData(Math.floor(u * canvas.width), Math.floor(v * canvas.height), 1, 1).data[3] : 0;
            peak[zone] = Math.max(peak[zone] ?? 0, alpha);
          }
          image.close();
        }
        return { frames, peak };
      },
      [CHAIR_ASSETS[glow], centres] as const,
    );
    expect(peaks.frames, "frames").toBeGreaterThanOrEqual(8);
    for (const [zone, [area]] of Object.entries(picture.zones)) {
      if ((lit as readonly string[]).includes(zone)) {
        expect(peaks.peak[zone], `${zone} lit`).toBeGreaterThan(200);
        expect(inside(area, box), `${zone} within the glow's box`).toBe(true);
        expectOnItsPart(picture, zone, area);
      } else {
        expect(peaks.peak[zone], `${zone} dark`).toBeLessThan(8);
      }
    }
  });
});
