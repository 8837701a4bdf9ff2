import { QUADRANTS, QUADRANT_BUTTON_NAMES, type Quadrant } from "../tables/zones";

// Four large quadrant buttons over the chair; the pressed one is highlighted.
export function EffectZones(props: {
  pressed: Quadrant | null;
  disabled?: boolean;
  hidden?: boolean;
  onQuadrant?: (quadrant: Quadrant) => void;
}) {
  return (
    <div className={`effect-zones ${props.hidden ? "zones-hidden" : "zones-shown"}`}>
      {QUADRANTS.map((quadrant) => (
        <button key={quadrant} type="button" aria-label={QUADRANT_BUTTON_NAMES[quadrant]}
          className={`zone-button ${QUADRANT_BUTTON_NAMES[quadrant]} ${props.pressed === quadrant ? "pressed" : ""}`}
          disabled={props.disabled} aria-pressed={props.pressed === quadrant}
          onClick={() => props.onQuadrant?.(quadrant)} />
      ))}
    </div>
  );
}
