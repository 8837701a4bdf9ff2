import { useState } from "react";

// A 0..100 slider with a box showing the rounded value and "%". A double click on the box opens a
// number field: Enter clamps the typed number and reports it, Escape reports the unchanged value,
// leaving the field reports nothing.
export function PercentSlider(props: {
  label: string;
  value: number;
  onChange: (value: number) => void;
  onCommit?: (value: number) => void;
  disabled?: boolean;
}) {
  const [editing, setEditing] = useState(false);
  const report = (value: number) => {
    props.onChange(value);
    props.onCommit?.(value);
  };
  return (
    <div className="percent-slider">
      <input type="range" min={0} max={100} step={1} value={props.value} aria-label={props.label}
        disabled={props.disabled}
        onChange={(event) => props.onChange(Number(event.target.value))}
        onPointerUp={(event) => props.onCommit?.(Number(event.currentTarget.value))}
        onKeyUp={(event) => props.onCommit?.(Number(event.currentTarget.value))} />
      {editing ? (
        <input type="number" className="percent-field" aria-label={`${props.label} value`} autoFocus
          defaultValue={Math.round(props.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              const typed = Number(event.currentTarget.value);
              report(Math.min(100, Math.max(0, Number.isFinite(typed) ? typed : props.value)));
              setEditing(false);
            } else if (event.key === "Escape") {
              report(props.value);
              setEditing(false);
            }
          }}
          onBlur={() => setEditing(false)} />
      ) : (
        <span className="percent-box" data-testid={`${props.label} box`}
          onDoubleClick={() => !props.disabled && setEditing(true)}>
          {Math.round(props.value)}%
        </span>
      )}
    </div>
  );
}
