import { useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { invokeCommand, listenToEvent } from "../bridge";
import { BadgeIcon } from "../icons";
import { applyEvent, clampPercent, initialProgress, progressBars, UPDATER_EVENT, type BoardInfo, type ProgressState, type UpdaterEvent } from "../model";
import { beginRun, runNotStarted, takeArmedUpdate } from "../session";

export function ProgressPage() {
  const navigate = useNavigate();
  const [progress, setProgress] = useState<ProgressState>(() => initialProgress(null));

  useEffect(() => {
    let live = true;
    let left = false;
    let unlisten: (() => Promise<void>) | null = null;
    let state = initialProgress(null);
    const show = (next: ProgressState) => {
      state = next;
      if (live) setProgress(next);
    };
    const leave = (path: string) => {
      left = true;
      navigate(path, { replace: true });
    };

    if (!takeArmedUpdate()) {
      // Not reached through the confirmation button: ask again rather than flash again.
      navigate("/confirm", { replace: true });
      return;
    }
    (async () => {
      let info: BoardInfo;
      try {
        info = await invokeCommand<BoardInfo>("board_info");
      } catch (error) {
        console.error("Error fetching board info:", error);
        if (live) leave("/error");
        return;
      }
      if (!live) return;
      show(initialProgress(info));
      // Subscribed before do_update, so no event of the run is missed.
      try {
        const stop = await listenToEvent<UpdaterEvent>(UPDATER_EVENT, (event) => {
          if (!live || left) return;
          const outcome = applyEvent(state, event);
          show(outcome.state);
          if (outcome.leave) leave(outcome.leave);
        });
        if (!live) {
          void stop();
          return;
        }
        unlisten = stop;
      } catch (error) {
        console.error("Failed to listen to the update's progress:", error);
        return;
      }
      await beginRun();
      if (!live) {
        runNotStarted();
        return;
      }
      try {
        await invokeCommand("do_update");
      } catch (error) {
        runNotStarted();
        console.error("Failed to start the update:", error);
      }
    })();
    return () => {
      live = false;
      if (unlisten) void unlisten();
    };
  }, [navigate]);

  return (
    <main className="page progress-page">
      <div className="progress-card">
        <h1 className="progress-heading">Updating Firmware…</h1>
        <p className="text secondary" data-testid="status">
          {progress.status}
        </p>
        {progressBars(progress).map((bar) => {
          const percent = clampPercent(bar.percent);
          return (
            <div className="bar" key={bar.title} data-testid="bar">
              <div className="bar-head">
                <span className="bar-title">{bar.title}</span>
                <span className="bar-value">{`${percent}%`}</span>
              </div>
              <div className="bar-track">
                <div className="bar-fill" style={{ width: `${percent}%` }} />
              </div>
            </div>
          );
        })}
        <p className="note">Note: Please wait – Don't unplug the device during the update process. </p>
        <hr className="divider" />
        <div className="badge">
          <BadgeIcon size={18} />
          UPDATING...
        </div>
      </div>
    </main>
  );
}
