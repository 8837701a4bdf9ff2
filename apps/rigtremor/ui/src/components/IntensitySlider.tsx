// The intensity slider: 0..100 in steps of 1 and a value box. Dragging reports changes, releasing a
// commit; a double click on the box edits the value (Enter: clamped value, Escape: unchanged value,
// each reported as a change and a commit; leaving the field reports nothing).
import { useRef, useState, type KeyboardEvent } from "react";
import { clampIntensity } from "./intensity";
import "./IntensitySlider.css";

export interface IntensitySliderProps {
  label: string;
  value: number;
  onChange: (value: number) => void;
  onCommit?: (value: number) => void;
  disabled?: boolean;
}

export function IntensitySlider({ label, value, onChange, onCommit, disabled }: IntensitySliderProps) {
  const [editing, setEditing] = useState(false);
  const [typed, setTyped] = useState("");
  // The last value reported while dragging, committed on release.
  const dragged = useRef(value);
  dragged.current = value;

  const commit = useRef(onCommit);
  commit.current = onCommit;
  const commitDrag = () => commit.current?.(dragged.current);
  // A release anywhere ends the drag, also outside the slider.
  const startDrag = () => window.addEventListener("pointerup", commitDrag, { once: true });
  const boxKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter" && event.key !== "Escape") return;
    event.preventDefault();
    const reported = event.key === "Enter" ? clampIntensity(typed, value) : value;
    onChange(reported);
    onCommit?.(reported);
    setEditing(false);
  };

  return (
    <div className="intensity-slider">
      <input type="range" min={0} max={100} step={1} value={value} disabled={disabled} aria-label={label}
        style={{ ["--fill" as string]: `${Math.min(100, Math.max(0, value))}%` }}
        onChange={(event) => {
          dragged.current = Number(event.target.value);
          onChange(dragged.current);
        }}
        onPointerDown={startDrag}
        onKeyUp={(event) => {
          if (event.key.startsWith("Arrow") || event.key === "Home" || event.key === "End" || event.key.startsWith("Page")) commitDrag();
        }} />
      {editing ? (
        <input className="intensity-box editing" type="number" autoFocus value={typed} aria-label={`${label} value`}
          onChange={(event) => setTyped(event.target.value)} onKeyDown={boxKey} onBlur={() => setEditing(false)} />
      ) : (
        <span className={`intensity-box ${disabled ? "disabled" : ""}`} data-testid={`${label} value`}
          onDoubleClick={() => {
            if (disabled) return;
            setTyped(String(value));
            setEditing(true);
          }}>
          {Math.round(value)}%
        </span>
      )}
    </div>
  );
}
