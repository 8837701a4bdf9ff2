import { useEffect, useState } from "react";
import { useNavigate, useSearchParams } from "react-router";
import { invokeCommand, listenToEvent } from "../../bridge";
import { ComponentHeading, ComponentsBackground, ContainedButton, EffectIcon, OutlineButton, PageSubTitle, PageTitle } from "../../components/kit";
import { DotSlider } from "./DotSlider";
import { ZoneTestingStage, zu } from "../../components/ZoneTestingStage";
import { BACK_ZONES, BADGE, SEAT_ZONES, TILE_SIZE, tileRadii, type TestZone } from "./zones";
import "./zone-testing.css";

interface ZoneVibration {
  zone_number: number;
  is_vibration: boolean;
}

export const TILES_DELAY_MS = 1000;

// "/zone-testing/": one zone at a time vibrates for the chosen seconds. A zone shows as vibrating only
// between the core's start and end events.
export function ZoneTestingPage() {
  const navigate = useNavigate();
  const [search] = useSearchParams();
  const fromOnboarding = search.get("from") === "onboarding";
  const [duration, setDuration] = useState(3);
  const [vibrating, setVibrating] = useState<Record<number, boolean>>({});
  const [hovered, setHovered] = useState<number | null>(null);
  const [tilesShown, setTilesShown] = useState(false);

  useEffect(() => {
    const timer = setTimeout(() => setTilesShown(true), TILES_DELAY_MS);
    let removed = false;
    let unlisten: (() => void) | undefined;
    void listenToEvent<ZoneVibration>("zone_vibration_state_changed", ({ payload }) => {
      setVibrating((flags) => ({ ...flags, [payload.zone_number]: payload.is_vibration }));
    }).then((stop) => {
      if (removed) stop();
      else unlisten = stop;
    });
    invokeCommand("inital_config_for_test").then(
      () => console.log("config successed "),
      (error) => console.warn("intial config for test process error: ", error),
    );
    return () => {
      removed = true;
      clearTimeout(timer);
      unlisten?.();
    };
  }, []);

  const startTest = (zone: number) => {
    if (vibrating[zone]) return;
    // A failure is only logged: the zone stays idle, as no start event comes.
    invokeCommand("play_on", { zone, duration }).then(
      () => console.log("play_on invoked for zone " + zone),
      (error) => console.error("Error invoking play_on for zone " + zone + ":", error),
    );
  };

  const look = (zone: number) => (vibrating[zone] ? "vibrating" : hovered === zone ? "highlighted" : "idle");
  const hover = (zone: number) => ({
    onPointerEnter: () => setHovered(zone),
    onPointerLeave: () => setHovered((current) => (current === zone ? null : current)),
  });

  const zoneRow = (z: TestZone) => (
    <div key={z.zone} className="zone-row" data-testid={`zone-row-${z.zone}`} data-look={look(z.zone)} {...hover(z.zone)}>
      <span className={`zone-row-icon corner-${z.iconCorner}`}>
        <EffectIcon label={`${z.label} state`} intensity={vibrating[z.zone] ? 50 : 0} disabled />
      </span>
      <ComponentHeading>{z.label}</ComponentHeading>
      <OutlineButton title="Test" aria-label={`Test ${z.label}`} onClick={() => startTest(z.zone)} />
    </div>
  );

  return (
    <div className="zone-testing">
      <div className="zone-testing-left">
        <ComponentsBackground actions={fromOnboarding ? (
          <ContainedButton className="zone-continue" title="Continue" onClick={() => navigate("/")} />
        ) : undefined}>
          <PageTitle>Zone Testing</PageTitle>
          <PageSubTitle>Test signal duration</PageSubTitle>
          <ComponentHeading>Set the signal duration to test the haptic feedback.</ComponentHeading>
          <DotSlider label="Test signal duration" value={duration} onChange={setDuration} />
          <PageSubTitle>Seat Zones</PageSubTitle>
          {SEAT_ZONES.map(zoneRow)}
          <PageSubTitle>Back Zones</PageSubTitle>
          {BACK_ZONES.map(zoneRow)}
        </ComponentsBackground>
      </div>
      <div className="zone-testing-right">
        {tilesShown && (
          <ZoneTestingStage>
            {[...SEAT_ZONES, ...BACK_ZONES].map((z) => (
              <div key={z.zone} className="zone-tile" data-testid={`zone-tile-${z.zone}`} data-look={look(z.zone)}
                style={{
                  left: zu(z.x),
                  top: zu(z.y),
                  width: zu(TILE_SIZE.width),
                  height: zu(TILE_SIZE.height),
                  borderRadius: tileRadii(z.largeCorner).map(zu).join(" "),
                }}
                {...hover(z.zone)}>
                <EffectIcon label={`${z.label} tile`} intensity={vibrating[z.zone] ? 50 : 0} onClick={() => startTest(z.zone)} />
                <span className={`zone-badge corner-${z.badgeCorner}`}
                  style={{ width: zu(BADGE.size), height: zu(BADGE.size), borderWidth: zu(BADGE.border) }}>
                  {z.zone}
                </span>
              </div>
            ))}
          </ZoneTestingStage>
        )}
      </div>
    </div>
  );
}
