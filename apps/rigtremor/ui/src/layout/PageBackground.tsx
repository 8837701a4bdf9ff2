import { useEffect, useState } from "react";
import { useLocation } from "react-router";
import { CHAIR_ASSETS, showsBackgroundLogo } from "../tables/chair";
import { EffectZones } from "../components/EffectZones";
import { ZoneTestingPicture, ZoneTestingStage } from "../components/ZoneTestingStage";
import { loadCurrentEffect } from "../bridge/commands";
import { QUADRANT_ZONES, type Quadrant, type View } from "../tables/zones";
import {
  useEffectsPageState,
  useIntensityState,
  useOnBoardingState,
  usePlaybackState,
  useProfileState,
} from "../state/holders";
import { chooseBackground, restartAddress, type BackgroundKind } from "./background";
import "./layout.css";

const Picture = ({ src, style }: { src: string; style?: React.CSSProperties }) => (
  <img className="background-picture" src={src} alt="" style={style} />
);

export function EffectsViewBackground() {
  const { state: page } = useEffectsPageState();
  const { state: playback } = usePlaybackState();
  const { state: intensity } = useIntensityState();
  const { state: profileState } = useProfileState();
  const [src, setSrc] = useState("");
  const [zonesShown, setZonesShown] = useState(false);
  const [pressed, setPressed] = useState<Quadrant | null>(null);

  // The seat view follows the seat tab and the seat's adjust button; the back view everything else.
  const view: View = page.seatTab || page.effectSeat ? "seat" : "back";
  const animation = page.seatTab
    ? CHAIR_ASSETS.switchToSeat
    : page.effectSeat
      ? CHAIR_ASSETS.topView
      : page.backTab
        ? CHAIR_ASSETS.switchToBack
        : CHAIR_ASSETS.backView;

  useEffect(() => {
    setSrc("");
    setZonesShown(false);
    setPressed(null);
    const set = setTimeout(() => setSrc(restartAddress(animation)), 5);
    const fade = setTimeout(() => setZonesShown(true), 1000);
    return () => {
      clearTimeout(set);
      clearTimeout(fade);
    };
  }, [page.generation, animation]);

  useEffect(() => setPressed(null), [playback.playbackEffectName]);

  const play = (quadrant: Quadrant) => {
    const effect = profileState.profile.effectSets.find((e) => e.effectName === playback.playbackEffectName);
    if (!effect) return;
    const gain = { backrest: intensity.backIntensity, seat: intensity.seatIntensity };
    if (pressed === quadrant) {
      setPressed(null);
      void loadCurrentEffect([effect], gain);
      return;
    }
    const zones = QUADRANT_ZONES[view];
    setPressed(quadrant);
    void loadCurrentEffect([{ ...effect, activeZones: effect.activeZones.filter((z) => z.zoneName === zones[quadrant]) }], gain);
  };

  return (
    <>
      {src && <Picture src={src} />}
      <EffectZones view={view} pressed={pressed} hidden={!zonesShown} disabled={playback.playbackEffectName === ""}
        onQuadrant={play} />
    </>
  );
}

// Placed as the page's tiles are (ZoneTestingStage), not on the chair stage.
function ZoneTestingBackground() {
  const [opened, setOpened] = useState(true);
  useEffect(() => {
    const timer = setTimeout(() => setOpened(false), 800);
    return () => clearTimeout(timer);
  }, []);
  return (
    <ZoneTestingStage>
      <ZoneTestingPicture src={opened ? CHAIR_ASSETS.zoneTesting : CHAIR_ASSETS.zoneTestingChair} />
    </ZoneTestingStage>
  );
}

// Pages whose chair stays clear of their left panel: how far from the window's left edge the panel
// reaches at most (its margin and width).
function panelReach(kind: BackgroundKind, pathname: string): string | undefined {
  if (kind === "effectsView" || kind === "tuneEffectSeat" || kind === "tuneEffectBack") return "26.5rem";
  if (pathname === "/telemetry-recording/") return "21.25rem";
  return undefined;
}

export function PageBackground() {
  const { pathname } = useLocation();
  const { state: onboarding } = useOnBoardingState();
  const { state: intensity } = useIntensityState();
  const kind = chooseBackground(pathname, onboarding.currentStep);
  const reach = panelReach(kind, pathname);
  let content: React.ReactNode;
  switch (kind) {
    case "effectsView":
      content = <EffectsViewBackground />;
      break;
    case "tuneEffectSeat":
    case "tuneEffectBack":
      content = (
        <>
          <Picture src={kind === "tuneEffectSeat" ? CHAIR_ASSETS.chairTop : CHAIR_ASSETS.chairBack} />
          <EffectZones view={kind === "tuneEffectSeat" ? "seat" : "back"} pressed={null} disabled />
        </>
      );
      break;
    case "backgroundLogo":
      content = showsBackgroundLogo ? <Picture src={CHAIR_ASSETS.backgroundLogo} /> : null;
      break;
    case "home":
      content = (
        <>
          <Picture src={CHAIR_ASSETS.chair} />
          {intensity.isBackActive && (
            <Picture src={CHAIR_ASSETS.effectTop} style={{ opacity: intensity.backIntensity / 100 }} />
          )}
          {intensity.isSeatActive && (
            <Picture src={CHAIR_ASSETS.effectBottom} style={{ opacity: intensity.seatIntensity / 100 }} />
          )}
        </>
      );
      break;
    case "onboardingVideo":
      content = (
        <>
          <Picture src={CHAIR_ASSETS.onBoarding} />
        </>
      );
      break;
    case "zoneTesting":
      content = <ZoneTestingBackground />;
      break;
    case "chair":
      content = <Picture src={CHAIR_ASSETS.chair} />;
      break;
  }
  return (
    <div className="page-background" data-background={kind}>
      {kind === "onboardingVideo" && (
        <video className="background-video" src="/video/bg_onboarding.mp4" autoPlay muted loop playsInline />
      )}
      {kind === "zoneTesting" ? (
        content
      ) : (
        <div className={`chair-stage ${reach ? "beside-panel" : ""}`}
          style={reach ? ({ "--panel-right": `calc(${reach} + 1rem)` } as React.CSSProperties) : undefined}>
          {content}
        </div>
      )}
    </div>
  );
}
