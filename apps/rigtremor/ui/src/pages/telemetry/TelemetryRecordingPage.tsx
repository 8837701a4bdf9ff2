import { useEffect, useRef, useState } from "react";
import { listenToEvent } from "../../bridge";
import {
  effectProfileTest,
  startTelemetryRecording,
  startTelemetryReplay,
  stopTelemetryRecording,
  stopTelemetryReplay,
} from "../../bridge/commands";
import { ComponentsBackground, OutlineButton, PageSubTitle, PageTitle } from "../../components/kit";
import "./telemetry.css";

// The carried test recordings offered here, by the name `effect_profile_test` takes.
export const EFFECT_TESTS = ["Engine", "ABS", "Gearshift", "Road Feel", "WheelSlip"];

// Sent by the core when a replay has played its recording to the end (or could read no further).
export const REPLAY_ENDED_EVENT = "telemetry_replay_ended";

const title = (on: boolean) => (on ? "Stop" : "Start");

// The replay rows by key: "replaying" for the recording chosen in the dialog, else the effect's name.
type Rows = Record<string, boolean>;

// Each button flips its own flag first and then calls its command without waiting; the flags start
// off on every showing. Rejections are left to the unhandled-rejection hook. A replay that ends by
// itself turns back to Start every replay row whose replay had begun; a row still waiting for its
// start (a file dialog open) keeps Stop, as what it starts has not played yet.
export function TelemetryRecordingPage() {
  const [recording, setRecording] = useState(false);
  const [rows, setRows] = useState<Rows>({});
  // Each row's count of presses, so that the answer to an earlier press does not count for a later
  // one; and the rows whose start the core has answered (their replay has begun).
  const presses = useRef(new Map<string, number>());
  const begun = useRef(new Set<string>());

  useEffect(() => {
    let removed = false;
    let unlisten: (() => void) | undefined;
    void listenToEvent(REPLAY_ENDED_EVENT, () => {
      const ended = [...begun.current];
      begun.current.clear();
      setRows((shown) => ({ ...shown, ...Object.fromEntries(ended.map((row) => [row, false])) }));
    }).then((stop) => {
      if (removed) stop();
      else unlisten = stop;
    });
    return () => {
      removed = true;
      unlisten?.();
    };
  }, []);

  const toggleRecording = () => {
    setRecording(!recording);
    void (recording ? stopTelemetryRecording() : startTelemetryRecording());
  };
  const toggleRow = (row: string, start: () => Promise<unknown>) => {
    const on = rows[row] === true;
    const press = (presses.current.get(row) ?? 0) + 1;
    presses.current.set(row, press);
    begun.current.delete(row);
    setRows({ ...rows, [row]: !on });
    if (on) {
      void stopTelemetryReplay();
      return;
    }
    void start().then(() => {
      if (presses.current.get(row) === press) begun.current.add(row);
    });
  };

  return (
    <div className="telemetry-page">
      <ComponentsBackground>
        <PageTitle>Telemetry Recording</PageTitle>
        <PageSubTitle>Start/Stop Recording</PageSubTitle>
        <OutlineButton title={title(recording)} data-testid="recording" onClick={toggleRecording} />
        <PageTitle>Play Recording</PageTitle>
        <PageSubTitle>Start/Stop Playing</PageSubTitle>
        <OutlineButton title={title(rows.replaying === true)} data-testid="replaying"
          onClick={() => toggleRow("replaying", startTelemetryReplay)} />
        <PageTitle>Play Effects</PageTitle>
        {EFFECT_TESTS.map((name) => (
          <div key={name} className="telemetry-row">
            <PageSubTitle>{`Play ${name}`}</PageSubTitle>
            <OutlineButton title={title(rows[name] === true)} data-testid={`play-${name}`}
              onClick={() => toggleRow(name, () => effectProfileTest(name))} />
          </div>
        ))}
      </ComponentsBackground>
    </div>
  );
}
