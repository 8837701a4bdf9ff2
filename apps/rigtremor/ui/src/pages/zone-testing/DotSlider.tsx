// Ten dots with a value box: the dot at the value is a knob, the dots below it blue, above it grey.
// An invisible range control over the whole row takes clicks and drags.
export function DotSlider({ value, onChange, label }: { value: number; onChange: (value: number) => void; label: string }) {
  return (
    <div className="dot-slider">
      <div className="dot-row">
        {Array.from({ length: 10 }, (_, i) => i + 1).map((dot) => (
          <span key={dot} className={dot === value ? "dot-knob" : dot < value ? "dot below" : "dot above"} />
        ))}
        <input type="range" min={1} max={10} step={1} value={value} aria-label={label}
          onChange={(event) => onChange(Number(event.target.value))} />
      </div>
      <span className="dot-value" data-testid="duration-value">{`${value}s`}</span>
    </div>
  );
}
