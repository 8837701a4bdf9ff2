import { EffectIcon } from "../../components/kit";
import { QUADRANTS, QUADRANT_BUTTON_NAMES, type Quadrant } from "../../tables/zones";

// The four quadrant intensities of one effect in one view, as small icons (not clickable).
export function EffectZoneIcon({ label, intensity }: { label: string; intensity: (quadrant: Quadrant) => number }) {
  return (
    <span className="effect-zone-icon">
      {QUADRANTS.map((quadrant) => (
        <EffectIcon key={quadrant} label={`${label} ${QUADRANT_BUTTON_NAMES[quadrant]}`} intensity={intensity(quadrant)} disabled />
      ))}
    </span>
  );
}
