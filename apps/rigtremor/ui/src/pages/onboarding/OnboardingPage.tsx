import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { invokeCommand } from "../../bridge";
import { ContainedButton, TextButton } from "../../components/kit";
import { useConnectionState, useOnBoardingState } from "../../state/holders";
import { ButtonSpinner } from "../ButtonSpinner";
import "./onboarding.css";

interface Step {
  title: string;
  button: string;
  text: string;
  left?: string;
  right?: string;
}

const STEPS: Step[] = [
  {
    title: "Start Tour",
    button: "Test connection",
    text: "Connect the Quorvane to your PC via USB. The chair will vibrate when the connection is active.",
  },
  {
    title: "Profile Overview",
    button: "Next step",
    text: "Create a new profile or edit an existing one. You can also export profiles to your hard drive",
    left: "/on-boarding/left-1.svg",
    right: "/on-boarding/right-1.svg",
  },
  {
    title: "Tune Effects",
    button: "Next step",
    text: "Tune effects to your liking or turn them off completely. You can adjust different areas of the\nchair independently",
    left: "/on-boarding/left-2.svg",
    right: "/on-boarding/right-1.svg",
  },
  {
    title: "Profile Selection",
    button: "Next step",
    text: "Start by choosing a driving mode. Then find and select your preferred profile.",
    left: "/on-boarding/left-3.svg",
    right: "/on-boarding/right-1.svg",
  },
  {
    title: "Live Updates",
    button: "Got to Testing",
    text: "Check this section for updates on the current status of your chair and software.",
    left: "/on-boarding/left-4.svg",
    right: "/on-boarding/right-2.svg",
  },
];

export const PRESS_DELAY_MS = 500;
export const CONNECTING_MS = 1000;
export const AFTER_DEMO_MS = 2000;

// "/on-boarding/": a five-step tour. Step 1 tests the connection and makes the seat vibrate; the last
// step leads to the zone test.
export function OnboardingPage() {
  const navigate = useNavigate();
  const onboarding = useOnBoardingState();
  const step = onboarding.state.currentStep;
  const { isConnected } = useConnectionState().state;
  const [connecting, setConnecting] = useState(false);
  // A connection test is running: after its first second the button follows the live connection.
  const [testing, setTesting] = useState(false);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const latestTest = useRef(0);
  const previousStep = useRef<number | null>(null);
  const connected = useRef(isConnected);
  connected.current = isConnected;

  const alive = useRef(true);
  const later = (ms: number, run: () => void) => {
    if (!alive.current) return;
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      run();
    }, ms);
    timers.current.add(timer);
  };
  const setStep = (next: number) => onboarding.dispatch({ type: "UPDATE_ONBOARDING_STEP", payload: next });

  useEffect(() => {
    const pending = timers.current;
    alive.current = true;
    return () => {
      alive.current = false;
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
      onboarding.dispatch({ type: "UPDATE_ONBOARDING_STEP", payload: 1 });
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A tour that leaves step 1 shows "Test connection" again when it comes back.
  useEffect(() => {
    if (step === 1) return;
    setConnecting(false);
    setTesting(false);
  }, [step]);

  const runTest = (seatWasConnected: boolean) => {
    const test = ++latestTest.current;
    const mine = (update: () => void) => () => test === latestTest.current && update();
    setConnecting(true);
    setTesting(true);
    later(CONNECTING_MS, mine(() => setConnecting(false)));
    if (!seatWasConnected) return;
    // The seat is there: the tour goes on whether or not it vibrated (a failure is only logged).
    const moveOn = () =>
      later(AFTER_DEMO_MS, () => {
        setStep(2);
        mine(() => setTesting(false))();
      });
    invokeCommand("demo_actuators").then(moveOn, (error) => {
      console.error("demo_actuators", error);
      moveOn();
    });
  };

  const press = () => {
    const seatWasConnected = connected.current;
    const at = step;
    later(PRESS_DELAY_MS, () => {
      if (at === 1) runTest(seatWasConnected);
      else if (at < STEPS.length) setStep(at + 1);
      else navigate("/zone-testing/?from=onboarding");
    });
  };
  const back = () => {
    const at = step;
    later(PRESS_DELAY_MS, () => at > 1 && setStep(at - 1));
  };

  const current = STEPS[Math.min(Math.max(step, 1), STEPS.length) - 1];
  let title = current.button;
  if (step === 1 && connecting) title = "Connecting";
  else if (step === 1 && testing) title = isConnected ? "Connected" : "Not Connected";

  const from = previousStep.current;
  const entrance = from === null || (from === 4 && step === 5) || (from === 2 && step === 1) ? "slide-in" : "fade-in";
  useEffect(() => {
    previousStep.current = step;
  }, [step]);

  return (
    <div className={`onboarding onboarding-step-${step}`}>
      {current.left && <img className="onboarding-left" src={current.left} alt="" />}
      {current.right && <img className="onboarding-right" src={current.right} alt="" />}
      <article key={step} className={`onboarding-popup ${entrance}`} aria-label="Onboarding" data-step={step}>
        <span className="onboarding-pointer" aria-hidden="true" />
        <h3 className="onboarding-title">
          {current.title} <span className="onboarding-count">{`${step}/${STEPS.length}`}</span>
        </h3>
        <p className="onboarding-text">{current.text}</p>
        <div className="onboarding-actions">
          <ContainedButton className="onboarding-button" title={title} disabled={step === 1 && connecting}
            icon={step === 1 && connecting ? <ButtonSpinner /> : undefined} onClick={press} />
          {step > 1 && <TextButton title="Previous step" onClick={back} />}
        </div>
      </article>
    </div>
  );
}
