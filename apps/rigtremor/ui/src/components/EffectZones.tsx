import { QUADRANT_AREAS } from "../tables/seatArt";
import { QUADRANTS, QUADRANT_BUTTON_NAMES, type Quadrant, type View } from "../tables/zones";

// Four large quadrant buttons over the chair, each on its zone's area of the view's picture (the
// chair stage's percentages, from the drawing); the pressed one is highlighted.
export function EffectZones(props: {
  view: View;
  pressed: Quadrant | null;
  disabled?: boolean;
  hidden?: boolean;
  onQuadrant?: (quadrant: Quadrant) => void;
}) {
  return (
    <div className={`effect-zones ${props.hidden ? "zones-hidden" : "zones-shown"}`} data-view={props.view}>
      {QUADRANTS.map((quadrant) => {
        const area = QUADRANT_AREAS[props.view][quadrant];
        return (
          <button key={quadrant} type="button" aria-label={QUADRANT_BUTTON_NAMES[quadrant]}
            className={`zone-button ${QUADRANT_BUTTON_NAMES[quadrant]} ${props.pressed === quadrant ? "pressed" : ""}`}
            style={{
              left: `${area.left}%`,
              top: `${area.top}%`,
              width: `${area.width}%`,
              height: `${area.height}%`,
              borderRadius: area.radius,
            }}
            disabled={props.disabled} aria-pressed={props.pressed === quadrant}
            onClick={() => props.onQuadrant?.(quadrant)} />
        );
      })}
    </div>
  );
}
