import { useState } from "react";
import { ComponentsBackground, PageTitle } from "../../components/kit";
import { ChevronRightIcon } from "../../components/icons";
import "./settings.css";

// The keys of one shortcut, one small box each.
function ShortcutView({ keys }: { keys: string[] }) {
  return (
    <span className="shortcut-view">
      {keys.map((key) => (
        <kbd key={key} className="shortcut-key">{key}</kbd>
      ))}
    </span>
  );
}

// The global pause/play shortcut the home page registers ("CommandOrControl+Shift+E"); shown only.
export function ShortcutsPage() {
  const [open, setOpen] = useState(true);
  return (
    <div className="settings-page">
      <ComponentsBackground>
        <PageTitle>Shortcuts</PageTitle>
        <section className="shortcut-group">
          <button type="button" className="shortcut-group-header" aria-expanded={open} onClick={() => setOpen(!open)}>
            <span>Game Effects</span>
            <span className={`shortcut-chevron ${open ? "open" : ""}`}>
              <ChevronRightIcon />
            </span>
          </button>
          {open && (
            <div className="shortcut-row">
              <span className="shortcut-label">Toggle On/Off</span>
              <ShortcutView keys={["crtl", "shift", "e"]} />
            </div>
          )}
        </section>
      </ComponentsBackground>
    </div>
  );
}
