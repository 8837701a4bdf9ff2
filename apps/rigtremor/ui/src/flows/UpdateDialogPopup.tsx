import { useEffect, useState } from "react";
import { downloadAndInstall, restartApp, type DownloadEvent } from "../bridge/shell";
import { ContainedButton, Dialog, OutlineButton, ProgressBar, Spinner } from "../components/kit";
import { useAppUpdateState } from "../state/holders";
import { updatePercent, type DownloadProgress } from "./update";
import updateIcon from "../assets/update.svg";

type Phase = "downloading" | "finishing" | "completed" | "failed";

const TEXT_IN_PROGRESS = "Please stay here while we are updating the application. Dont close the application.";

// The self-update dialog: downloads and installs the update it is opened for. It shows the bar while
// bytes arrive (running without a value when the length is unknown), the spinner once all bytes are
// in, "completed" only when the installation reports success, and otherwise a short failure message
// with a way out.
export function UpdateDialogPopup() {
  const appUpdate = useAppUpdateState();
  const { update, showUpdatingProgress } = appUpdate.state;
  const open = showUpdatingProgress && update !== null;
  const [phase, setPhase] = useState<Phase>("downloading");
  const [progress, setProgress] = useState<DownloadProgress>({ total: null, received: 0 });

  useEffect(() => {
    if (!open) return;
    let cancelled = false;
    setPhase("downloading");
    setProgress({ total: null, received: 0 });
    const onEvent = (event: DownloadEvent) => {
      if (cancelled) return;
      if (event.event === "Started") {
        const length = event.data.contentLength;
        setProgress({ total: typeof length === "number" && length > 0 ? length : null, received: 0 });
      } else if (event.event === "Progress") {
        setProgress((old) => ({ ...old, received: old.received + event.data.chunkLength }));
      } else if (event.event === "Finished") {
        setPhase((old) => (old === "downloading" ? "finishing" : old));
      }
    };
    downloadAndInstall(onEvent).then(
      () => !cancelled && setPhase("completed"),
      (error) => {
        if (cancelled) return;
        // The cause is for the log (the core's updater writes it there too), not for the dialog.
        console.error("update", error);
        setPhase("failed");
      },
    );
    return () => {
      cancelled = true;
    };
  }, [open]);

  const percent = updatePercent(progress);
  useEffect(() => {
    if (percent === 100) setPhase((old) => (old === "downloading" ? "finishing" : old));
  }, [percent]);

  const close = () => appUpdate.dispatch({ type: "SHOW_UPDATING_PROGRESS", payload: false });

  let body;
  switch (phase) {
    case "downloading":
      body = (
        <>
          <h2 className="dialog-title">Update in progress</h2>
          <p className="dialog-text">{TEXT_IN_PROGRESS}</p>
          <ProgressBar percent={percent} />
        </>
      );
      break;
    case "finishing":
      body = (
        <>
          <h2 className="dialog-title">Update in progress</h2>
          <p className="dialog-text">{TEXT_IN_PROGRESS}</p>
          <Spinner />
        </>
      );
      break;
    case "completed":
      body = (
        <>
          <h2 className="dialog-title">Update Completed</h2>
          <p className="dialog-text">Update is now complete, Please restart the application</p>
          <ContainedButton title="RESTART" onClick={() => restartApp().catch((error) => console.error("restart", error))} />
        </>
      );
      break;
    case "failed":
      body = (
        <>
          <h2 className="dialog-title">Update failed</h2>
          <p className="dialog-text">The update could not be installed. The application is unchanged; you can try again later.</p>
          <OutlineButton title="CLOSE" onClick={close} />
        </>
      );
      break;
  }
  return (
    <Dialog open={open} label="Application update" className="update-dialog">
      <div className="update-dialog-body" data-phase={phase}>
        <img className="update-icon" src={updateIcon} alt="" />
        {body}
      </div>
    </Dialog>
  );
}
