// The two-state toggle of every page: a dark track with a square thumb showing a ring (off) or a
// short white bar (on).
export function Switch({ checked, label, onChange }: { checked: boolean; label: string; onChange: (on: boolean) => void }) {
  return (
    <button type="button" role="switch" aria-checked={checked} aria-label={label} className={`switch ${checked ? "on" : "off"}`}
      onClick={() => onChange(!checked)}>
      <span className="switch-thumb">
        <span className={checked ? "switch-bar" : "switch-ring"} />
      </span>
    </button>
  );
}
