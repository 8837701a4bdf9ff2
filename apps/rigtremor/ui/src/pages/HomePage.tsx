import { useState } from "react";
import { useNavigate } from "react-router";
import { DisplayActionPopup, PageTitle } from "../components/kit";
import { HomePresets, useHomeLoading } from "./presets/HomePresets";
import { InterceptionOverlay } from "../flows/InterceptionOverlay";
import { UpdateDialogPopup } from "../flows/UpdateDialogPopup";
import { useIracingRepair, usePauseShortcut, useUpdateCheck } from "../flows/homeFlows";
import { gamePicture, gameTitle } from "../tables/games";
import { CUSTOM } from "../state/reducers";
import { useAppUpdateState, useEffectsPageState, useGameIDState, useProfileState } from "../state/holders";
import { localStorageValue, STORAGE_KEYS } from "../state/storage";
import settingsIcon from "../assets/settings-icon.svg";

const WHEEL_SLIP_SHOWS = 3;

// The right-hand column of notices: running game, the iRacing wheel-slip effect, a new release.
function NoticeColumn({ updateFound, onUpdateClosed }: { updateFound: boolean; onUpdateClosed: () => void }) {
  const navigate = useNavigate();
  const gameState = useGameIDState();
  const effectsPage = useEffectsPageState();
  const appUpdate = useAppUpdateState();
  const profile = useProfileState();
  const { activeEffectSet } = profile.state;
  // The effects pages edit the chosen preset: with Custom and none chosen yet they could save nothing.
  const showMe = activeEffectSet === CUSTOM && profile.activeProfile.profileName !== "";
  const [showCount, setShowCount] = localStorageValue<number>(STORAGE_KEYS.iracingShowCount, 0);
  const [wheelSlipClosed, setWheelSlipClosed] = useState(false);
  const [wheelSlipAtStart] = useState(() => typeof showCount === "number" && showCount < WHEEL_SLIP_SHOWS);
  const { gameId, showPopup } = gameState.state;

  return (
    <aside className="notice-column" aria-label="Notices">
      <DisplayActionPopup testId="game-notice" show={showPopup} picture={gamePicture(gameId)}
        title={`${gameTitle(gameId)} is running!`}
        text="Go to the actuator tuning to adjust the haptics to your likings."
        buttonTitle={showMe ? "Show me!" : ""}
        onButton={() => {
          effectsPage.dispatch({ type: "SET_EFFECTS_PAGE_IMAGE", payload: "effectSeat" });
          navigate("/effects/seat/");
        }}
        onClose={() => gameState.dispatch({ type: "setShowPopup", payload: false })} />
      <DisplayActionPopup testId="wheel-slip-notice" show={wheelSlipAtStart && !wheelSlipClosed}
        picture={gamePicture("iRacing")} title="New iRacing Wheel Slip effect"
        text="iRacing now has its own wheel-slip effect, tuned to how its tyres let go."
        onClose={() => {
          setWheelSlipClosed(true);
          setShowCount((count) => (typeof count === "number" ? count : 0) + 1);
        }} />
      <DisplayActionPopup testId="update-notice" show={updateFound} picture={settingsIcon}
        title="New release out now!" text="Update to the latest version for the best performance."
        buttonTitle="Update"
        onButton={() => {
          onUpdateClosed();
          appUpdate.dispatch({ type: "SHOW_UPDATING_PROGRESS", payload: true });
        }}
        onClose={onUpdateClosed} />
    </aside>
  );
}

export function HomePage() {
  const [updateFound, setUpdateFound] = useState(false);
  const loaded = useHomeLoading();
  useUpdateCheck(() => setUpdateFound(true));
  usePauseShortcut();
  useIracingRepair();
  // Blank (frame and background only) until the first settings read has ended.
  if (!loaded) return null;
  return (
    <div className="page-columns">
      <HomePresets header={<><InterceptionOverlay enabled /><PageTitle>General Setup</PageTitle></>}
        side={<NoticeColumn updateFound={updateFound} onUpdateClosed={() => setUpdateFound(false)} />} />
      <UpdateDialogPopup />
    </div>
  );
}
