import { useEffect, useState } from "react";
import { trackEvent } from "../bridge";
import { closeCurrentWindow } from "../bridge/shell";
import { ContainedButton, Dialog } from "../components/kit";
import { Markdown } from "../components/Markdown";
import { failureProperties, fetchNotice, type InterceptionNotice } from "./interception";

// The server notice: read once per showing of the home page, after its settings are known.
export function InterceptionOverlay({ enabled }: { enabled: boolean }) {
  const [notice, setNotice] = useState<InterceptionNotice | null>(null);
  useEffect(() => {
    if (!enabled) return;
    let cancelled = false;
    fetchNotice().then(
      (found) => !cancelled && setNotice(found),
      (error) => {
        console.error("interception", error);
        trackEvent("Failed interception", failureProperties(error)).catch(() => undefined);
      },
    );
    return () => {
      cancelled = true;
    };
  }, [enabled]);
  if (!notice) return null;
  const button = notice.skippable ? (
    <ContainedButton title="CONTINUE" onClick={() => setNotice(null)} />
  ) : (
    <ContainedButton title="CLOSE" onClick={() => closeCurrentWindow().catch((error) => console.error("close", error))} />
  );
  return (
    <Dialog open label="Notice" className="interception">
      <Markdown text={notice.content} />
      <div className="dialog-actions">{button}</div>
    </Dialog>
  );
}
