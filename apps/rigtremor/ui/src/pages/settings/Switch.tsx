// The settings page's two-state toggle: a dark track with a square thumb showing a ring (off) or a
// short white bar (on).
export function Switch({ checked, label, onChange }: { checked: boolean; label: string; onChange: (on: boolean) => void }) {
  return (
    <button type="button" role="switch" aria-checked={checked} aria-label={label}
      className={`settings-switch ${checked ? "on" : "off"}`} onClick={() => onChange(!checked)}>
      <span className="settings-switch-thumb">
        <span className={checked ? "settings-switch-bar" : "settings-switch-ring"} />
      </span>
    </button>
  );
}
