import { useState } from "react";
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

const title = (on: boolean) => (on ? "Stop" : "Start");

// Each button flips its own flag first and then calls its command without waiting; the flags start
// off on every showing and are never read back from the core. Rejections are left to the
// unhandled-rejection hook.
export function TelemetryRecordingPage() {
  const [recording, setRecording] = useState(false);
  const [replaying, setReplaying] = useState(false);
  const [playing, setPlaying] = useState<Record<string, boolean>>({});

  const toggleRecording = () => {
    setRecording(!recording);
    void (recording ? stopTelemetryRecording() : startTelemetryRecording());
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
