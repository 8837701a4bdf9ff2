import { useEffect, useState } from "react";
import { useLocation } from "react-router";
import { CHAIR_ASSETS, showsBackgroundLogo } from "../tables/chair";
import { EffectZones } from "../components/EffectZones";
import { ZoneTestingPicture, ZoneTestingStage } from "../components/ZoneTestingStage";
import { GLOW_PLACES, STAGE_DRAWINGS } from "../tables/seatArt";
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

const Picture = ({ src }: { src: string }) => <img className="background-picture" src={src} alt="" />;

type GlowKey = keyof typeof GLOW_PLACES;

// A glow animation: rendered frames of its box of the chair stage, over the still picture of its view.
// `src` may carry a "?t=" to start it again.
const Glow = ({ glow, src = CHAIR_ASSETS[glow], opacity }: { glow: GlowKey; src?: string; opacity?: number }) => {
  const place = GLOW_PLACES[glow];
  const style: React.CSSProperties = {
    left: `${place.left}%`,
    top: `${place.top}%`,
    width: `${place.width}%`,
    height: `${place.height}%`,
    opacity,
  };
  return <img className="background-glow" data-glow={glow} src={src} alt="" style={style} />;
};

// What the effects view shows: a view switching (one picture), or a view's still with its glows.
type EffectsArt = { picture: string } | { still: string; glow: GlowKey };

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
  const art: EffectsArt = page.seatTab
    ? { picture: CHAIR_ASSETS.switchToSeat }
    : page.effectSeat
      ? { still: CHAIR_ASSETS.chairTop, glow: "topView" }
      : page.backTab
        ? { picture: CHAIR_ASSETS.switchToBack }
        : { still: CHAIR_ASSETS.chairBack, glow: "backView" };
  const animation = "picture" in art ? art.picture : CHAIR_ASSETS[art.glow];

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
      {src && ("picture" in art ? <Picture src={src} /> : (
        <>
          <Picture src={art.still} />
          <Glow glow={art.glow} src={src} />
        </>
      ))}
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

// Where the drawing lies on the chair stage: the whole seat, or on the effects pages either view (the
// picture switches between them).
const EFFECTS_DRAWING = {
  left: Math.min(STAGE_DRAWINGS.seat.left, STAGE_DRAWINGS.back.left),
  right: Math.max(STAGE_DRAWINGS.seat.right, STAGE_DRAWINGS.back.right),
  top: Math.min(STAGE_DRAWINGS.seat.top, STAGE_DRAWINGS.back.top),
  bottom: Math.max(STAGE_DRAWINGS.seat.bottom, STAGE_DRAWINGS.back.bottom),
};

// Pages whose chair stays clear of their left panel: how far from the window's left edge the panel
// reaches at most (its margin and width).
function panelReach(kind: BackgroundKind, pathname: string): string | undefined {
  if (kind === "effectsView" || kind === "tuneEffectSeat" || kind === "tuneEffectBack") return "26.5rem";
  if (pathname === "/telemetry-recording/") return "21.25rem";
  if (pathname.startsWith("/preset-manager/")) return "19.5rem";
  return undefined;
}

// The chair stage's place (layout.css): beside the page's panel, beside the home page's columns, or
// centred in the window; and where the drawing lies on it.
function stageStyle(kind: BackgroundKind, pathname: string): { className: string; style: React.CSSProperties } {
  const reach = panelReach(kind, pathname);
  const drawing = kind === "effectsView" || kind === "tuneEffectSeat" || kind === "tuneEffectBack" ? EFFECTS_DRAWING : STAGE_DRAWINGS.home;
  const style = {
    "--art-left": drawing.left,
    "--art-right": drawing.right,
    "--art-top": drawing.top,
    "--art-bottom": drawing.bottom,
    ...(reach ? { "--panel-reach": reach } : {}),
  } as React.CSSProperties;
  return { className: `chair-stage ${reach ? "beside-panel" : kind === "home" ? "home" : ""}`, style };
}

export function PageBackground() {
  const { pathname } = useLocation();
  const { state: onboarding } = useOnBoardingState();
  const { state: intensity } = useIntensityState();
  const kind = chooseBackground(pathname, onboarding.currentStep);
  const stage = stageStyle(kind, pathname);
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
          {intensity.isBackActive && <Glow glow="effectTop" opacity={intensity.backIntensity / 100} />}
          {intensity.isSeatActive && <Glow glow="effectBottom" opacity={intensity.seatIntensity / 100} />}
        </>
      );
      break;
    case "onboardingVideo":
      content = (
        <>
          <Picture src={CHAIR_ASSETS.chair} />
          <Glow glow="onBoarding" />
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
        <div className={stage.className} style={stage.style}>
          {content}
        </div>
      )}
    </div>
  );
}
