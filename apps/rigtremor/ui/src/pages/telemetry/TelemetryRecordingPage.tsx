import { useEffect, useState } from "react";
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

// Each button flips its own flag first and then calls its command without waiting; the flags start
// off on every showing. Rejections are left to the unhandled-rejection hook. A replay that ends by
// itself turns every replay row back to Start: nothing plays any more.
export function TelemetryRecordingPage() {
  const [recording, setRecording] = useState(false);
  const [replaying, setReplaying] = useState(false);
  const [playing, setPlaying] = useState<Record<string, boolean>>({});
  const [folder, setFolder] = useState<string | null>(null);

  useEffect(() => {
    let removed = false;
    let unlisten: (() => void) | undefined;
    void listenToEvent(REPLAY_ENDED_EVENT, () => {
      setReplaying(false);
      setPlaying({});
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
    if (recording) void stopTelemetryRecording();
    else void startTelemetryRecording().then((result) => setFolder(result.file_path));
  };
  const toggleReplay = () => {
    setReplaying(!replaying);
    void (replaying ? stopTelemetryReplay() : startTelemetryReplay());
  };
  const toggleTest = (name: string) => {
    const on = playing[name] === true;
    setPlaying({ ...playing, [name]: !on });
    void (on ? stopTelemetryReplay() : effectProfileTest(name));
  };

  return (
    <div className="telemetry-page">
      <ComponentsBackground>
        <PageTitle>Telemetry Recording</PageTitle>
        <PageSubTitle>Start/Stop Recording</PageSubTitle>
        <OutlineButton title={title(recording)} data-testid="recording" onClick={toggleRecording} />
        {folder !== null && (
          <p className="component-heading recording-folder" data-testid="recording-folder">
            {`Recordings are saved in ${folder}`}
          </p>
        )}
        <PageTitle>Play Recording</PageTitle>
        <PageSubTitle>Start/Stop Playing</PageSubTitle>
        <OutlineButton title={title(replaying)} data-testid="replaying" onClick={toggleReplay} />
        <PageTitle>Play Effects</PageTitle>
        {EFFECT_TESTS.map((name) => (
          <div key={name} className="telemetry-row">
            <PageSubTitle>{`Play ${name}`}</PageSubTitle>
            <OutlineButton title={title(playing[name] === true)} data-testid={`play-${name}`}
              onClick={() => toggleTest(name)} />
          </div>
        ))}
      </ComponentsBackground>
    </div>
  );
}
