// The small component kit the pages compose their panels from.
import { useEffect, useRef, useState, type ReactNode, type ButtonHTMLAttributes } from "react";
import { CloseIcon } from "./icons";
import "./kit.css";

export const ComponentsBackground = ({ children, className = "" }: { children: ReactNode; className?: string }) => (
  <section className={`components-background ${className}`}>{children}</section>
);
export const PageTitle = ({ children }: { children: ReactNode }) => <h1 className="page-title">{children}</h1>;
export const PageSubTitle = ({ children }: { children: ReactNode }) => <h2 className="page-subtitle">{children}</h2>;
export const ComponentHeading = ({ children }: { children: ReactNode }) => (
  <span className="component-heading">{children}</span>
);

type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & { title: string; icon?: ReactNode };
export const OutlineButton = ({ title, icon, className = "", ...props }: ButtonProps) => (
  <button type="button" className={`outline-button ${className}`} {...props}>
    {title}
    {icon}
  </button>
);
export const ContainedButton = ({ title, icon, className = "", ...props }: ButtonProps) => (
  <button type="button" className={`contained-button ${className}`} {...props}>
    {title}
    {icon}
  </button>
);
export const TextButton = ({ title, className = "", ...props }: ButtonProps) => (
  <button type="button" className={`text-button ${className}`} {...props}>
    {title}
  </button>
);

export function TooltipComponent({ text, children }: { text: string; children: ReactNode }) {
  const [shown, setShown] = useState(false);
  return (
    <span className="tooltip-anchor" onPointerEnter={() => setShown(true)} onPointerLeave={() => setShown(false)}>
      {children}
      {shown && (
        <span role="tooltip" className="tooltip">
          {text}
        </span>
      )}
    </span>
  );
}

// Opacity steps of an intensity 0..100.
export function effectIconOpacity(intensity: number): number {
  if (intensity <= 0) return 0;
  if (intensity < 25) return 0.2;
  if (intensity < 50) return 0.5;
  if (intensity < 75) return 0.75;
  return 1;
}

export function EffectIcon(props: { intensity: number; label: string; onClick?: () => void; disabled?: boolean }) {
  const opacity = effectIconOpacity(props.intensity);
  return (
    <button type="button" className={`effect-icon ${opacity === 0 ? "empty" : ""}`} aria-label={props.label}
      disabled={props.disabled} onClick={props.onClick}>
      <span className="effect-icon-fill" style={{ opacity }} />
    </button>
  );
}

export function CloseCross({ onClick, label = "Close" }: { onClick: () => void; label?: string }) {
  return (
    <button type="button" className="close-cross" aria-label={label} onClick={onClick}>
      <CloseIcon />
    </button>
  );
}

export function ProgressBar({ percent }: { percent: number | null }) {
  // null: the length is unknown and the bar runs without a value.
  return (
    <div className="progress" role="progressbar" aria-valuemin={0} aria-valuemax={100}
      aria-valuenow={percent ?? undefined}>
      {percent === null ? (
        <div className="progress-bar indeterminate" />
      ) : (
        <>
          <div className="progress-bar" style={{ width: `${percent}%` }} />
          <span className="progress-text">{percent}%</span>
        </>
      )}
    </div>
  );
}

export const Spinner = () => <div className="spinner" role="status" aria-label="Finishing" />;

// A modal dialog that only its own buttons close (no Escape, no click outside).
export function Dialog({ open, children, label, className = "" }: { open: boolean; children: ReactNode; label: string; className?: string }) {
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) dialog.showModal();
    if (!open && dialog.open) dialog.close();
  }, [open]);
  return (
    <dialog ref={ref} className={`dialog ${className}`} aria-label={label} role="alertdialog"
      onCancel={(event) => event.preventDefault()}>
      {open && children}
    </dialog>
  );
}

// Keeps a card mounted while it slides out, and brings it in 500 ms after its flag turns on.
export function useDelayedPresence(show: boolean, delayMs = 500) {
  const [phase, setPhase] = useState<"hidden" | "in" | "out">("hidden");
  useEffect(() => {
    if (show) {
      const timer = setTimeout(() => setPhase("in"), delayMs);
      return () => clearTimeout(timer);
    }
    setPhase((old) => (old === "in" ? "out" : old));
    const timer = setTimeout(() => setPhase("hidden"), delayMs);
    return () => clearTimeout(timer);
  }, [show, delayMs]);
  return phase;
}

export function DisplayActionPopup(props: {
  show: boolean;
  picture: string;
  title: string;
  text: string;
  buttonTitle?: string;
  onButton?: () => void;
  onClose: () => void;
  testId?: string;
}) {
  const phase = useDelayedPresence(props.show);
  if (phase === "hidden") return null;
  return (
    <article className={`notice-card ${phase === "in" ? "slide-in" : "slide-out"}`} data-testid={props.testId}>
      <img className="notice-picture" src={props.picture} alt="" />
      <div className="notice-body">
        <h3 className="notice-title">{props.title}</h3>
        <p className="notice-text">{props.text}</p>
        {props.buttonTitle ? <TextButton title={props.buttonTitle} onClick={props.onButton} /> : null}
      </div>
      <CloseCross onClick={props.onClose} />
    </article>
  );
}

export function RedPopup(props: {
  title: string;
  text: string;
  buttonTitle: string;
  onButton: () => void;
  textButtonTitle: string;
  onTextButton: () => void;
  onClose: () => void;
}) {
  return (
    <article className="red-card fade-in">
      <h3 className="notice-title">{props.title}</h3>
      <p className="notice-text">{props.text}</p>
      <div className="card-actions">
        <ContainedButton title={props.buttonTitle} onClick={props.onButton} />
        <TextButton title={props.textButtonTitle} onClick={props.onTextButton} />
      </div>
      <CloseCross onClick={props.onClose} />
    </article>
  );
}

export function GreenPopup(props: { title: string; text: string; textButtonTitle: string; onTextButton: () => void; onClose: () => void }) {
  return (
    <article className="green-card fade-in">
      <h3 className="notice-title">{props.title}</h3>
      <p className="notice-text">{props.text}</p>
      <TextButton title={props.textButtonTitle} onClick={props.onTextButton} />
      <CloseCross onClick={props.onClose} />
    </article>
  );
}
