import { useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { invokeCommand } from "../bridge";
import { BoltIcon, CableIcon, CachedIcon, ChatBubbleIcon, UsbIcon, WarningIcon } from "../icons";
import { runInFlight, whenRunEnded } from "../session";

const RETRY_FALLBACK_MS = 60_000;

export const SUPPORT_URL = "https://community.tarvikhaptics.com/support";

export function ErrorPage() {
  const navigate = useNavigate();
  // The failed run may still be ending (its backend report); a retry waits for its last event and
  // the page says so meanwhile.
  const [ending, setEnding] = useState(runInFlight);
  useEffect(() => {
    const cancel = whenRunEnded(() => setEnding(false));
    // Should that event never come, the retry is offered anyway once the run's backend report must
    // have timed out; the core still refuses a second run while one is going.
    const fallback = setTimeout(() => setEnding(false), RETRY_FALLBACK_MS);
    return () => {
      cancel();
      clearTimeout(fallback);
    };
  }, []);

  return (
    <main className="page">
      <div className="card card-tall">
        <WarningIcon size={24} color="#AE320E" />
        <h1 className="heading">Update didn’t finish</h1>
        <p className="text secondary">
          Something went wrong during the firmware update. Follow these steps to recover and try again.
        </p>
        <section className="box" aria-label="Recovery steps">
          <h2 className="box-title">Recovery steps</h2>
          <p className="step">
            <CableIcon size={18} />
            <span>Unplug the USB cable and turn off your device.</span>
          </p>
          <p className="step">
            <BoltIcon size={18} />
            <span>Plug in the power first.</span>
          </p>
          <p className="step">
            <UsbIcon size={18} />
            <span>Then plug in the USB cable.</span>
          </p>
          <p className="step">
            <CachedIcon size={18} />
            <span>Click Retry Update button</span>
          </p>
          <p className="text secondary">
            If it still fails, repeat the step a few times. If it continues to fail, contact the TarvikHaptics support.
          </p>
        </section>
        <hr className="divider" />
        <div className="buttons">
          <button
            type="button"
            className="primary"
            disabled={ending}
            aria-busy={ending}
            aria-describedby={ending ? "retry-wait" : undefined}
            onClick={() => navigate("/", { replace: true })}
          >
            <CachedIcon size={18} />
            RETRY UPDATE
          </button>
          <button
            type="button"
            className="outlined"
            onClick={() =>
              invokeCommand("shell.open", { path: SUPPORT_URL }).catch((error) => console.error("Failed to open link:", error))
            }
          >
            <ChatBubbleIcon size={18} />
            CONTACT SUPPORT
          </button>
        </div>
        {ending && (
          <p className="note waiting" role="status" id="retry-wait">
            The failed update is still reporting to the server. RETRY UPDATE becomes available when it has
            finished (within a minute).
          </p>
        )}
        <p className="note">Note: Don’t unplug the device during the update process and use a direct USB port (not a USB Hub).</p>
      </div>
    </main>
  );
}
