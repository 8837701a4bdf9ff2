import type { ReactNode } from "react";
import { ZONE_TESTING_PICTURE } from "../tables/seatArt";
import "./zoneTestingStage.css";

// The point the zone-testing page places its tiles from, and the seat picture behind them placed
// from the same point, so that every tile lies on the seat's zone it drives. Lengths are in --zu: a
// rem while the window has room for the whole seat, less in a smaller one.
export function ZoneTestingStage({ children }: { children: ReactNode }) {
  return <div className="zone-stage">{children}</div>;
}

// A length of the stage: `rem` rem at full size.
export const zu = (rem: number) => `calc(${rem} * var(--zu))`;

export function ZoneTestingPicture({ src }: { src: string }) {
  const { left, top, width, height } = ZONE_TESTING_PICTURE;
  return (
    <img className="zone-stage-picture" src={src} alt=""
      style={{ left: zu(left), top: zu(top), width: zu(width), height: zu(height) }} />
  );
}
