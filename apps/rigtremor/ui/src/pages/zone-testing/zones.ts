// The eight zones of the testing page: list group, label, tile geometry (offsets from the window's
// centre, in rem) and corners. The number is what `play_on` takes; the core maps it to a channel.
export type Corner = "top-left" | "top-right" | "bottom-left" | "bottom-right";

export interface TestZone {
  zone: number;
  label: string;
  iconCorner: Corner;
  x: number;
  y: number;
  badgeCorner: Corner;
  largeCorner: Corner;
}

const row = (zone: number, iconCorner: Corner, x: number, y: number, badgeCorner: Corner): TestZone => ({
  zone,
  label: `Zone ${zone}`,
  iconCorner,
  x,
  y,
  badgeCorner,
  largeCorner: iconCorner,
});

export const SEAT_ZONES: TestZone[] = [
  row(1, "top-left", -8.125, -25.625, "bottom-right"),
  row(2, "top-right", 0.625, -25.625, "bottom-left"),
  row(3, "bottom-left", -8.125, -19.6875, "top-right"),
  row(4, "bottom-right", 0.625, -19.6875, "top-left"),
];
export const BACK_ZONES: TestZone[] = [
  row(5, "top-left", -8.125, -4.375, "bottom-right"),
  row(6, "top-right", 0.625, -4.375, "bottom-left"),
  row(7, "bottom-left", -8.125, 1.5625, "top-right"),
  row(8, "bottom-right", 0.625, 1.5625, "top-left"),
];

const OPPOSITE: Record<Corner, Corner> = {
  "top-left": "bottom-right",
  "top-right": "bottom-left",
  "bottom-left": "top-right",
  "bottom-right": "top-left",
};

export const TILE_SIZE = { width: 8.0625, height: 5.4375 };
export const BADGE = { size: 2.5, border: 0.13125 };

// The corner radii (top-left, top-right, bottom-right, bottom-left) of a tile, in rem: 6.875 at the
// large corner, 2.1875 opposite it, 1.25 at the other two.
export function tileRadii(large: Corner): number[] {
  const order: Corner[] = ["top-left", "top-right", "bottom-right", "bottom-left"];
  return order.map((corner) => (corner === large ? 6.875 : corner === OPPOSITE[large] ? 2.1875 : 1.25));
}
