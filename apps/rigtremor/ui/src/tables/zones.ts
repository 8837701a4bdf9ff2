// The four quadrants of the seat and back views and the seat zones behind them.
export type View = "seat" | "back";
export type Quadrant = "topLeft" | "topRight" | "middleLeft" | "middleRight";

export const QUADRANTS: Quadrant[] = ["topLeft", "topRight", "middleLeft", "middleRight"];

export const QUADRANT_ZONES: Record<View, Record<Quadrant, string>> = {
  seat: {
    topLeft: "seatFrontLeft",
    topRight: "seatFrontRight",
    middleLeft: "seatMiddleLeft",
    middleRight: "seatMiddleRight",
  },
  back: {
    topLeft: "backrestMiddleLeft",
    topRight: "backrestMiddleRight",
    middleLeft: "backrestBottomLeft",
    middleRight: "backrestBottomRight",
  },
};

// The names of the zone buttons.
export const QUADRANT_BUTTON_NAMES: Record<Quadrant, string> = {
  topLeft: "top-left",
  topRight: "top-right",
  middleLeft: "middle-left",
  middleRight: "middle-right",
};
