import { useEffect, useRef, useState } from "react";
import { useNavigate, useParams } from "react-router";
import { invokeCommand } from "../../bridge";
import { loadCurrentEffect, setCurrentEffectSet } from "../../bridge/commands";
import type { ProfileV2 } from "../../bridge/types";
import { ComponentHeading, ComponentsBackground, ContainedButton, OutlineButton, PageSubTitle, PageTitle, RedPopup } from "../../components/kit";
import {
  useConnectionState,
  useEffectEditState,
  useEffectsPageState,
  useIntensityState,
  useProfileListState,
  useProfileState,
} from "../../state/holders";
import type { View } from "../../tables/zones";
import { Switch } from "../../components/Switch";
import { EffectZoneIcon } from "./EffectZoneIcon";
import { EFFECTS, asView, effectsForSave, isOnInView, switchEffect } from "./effectEdits";
import { useStoredPreset } from "./storedPreset";
import { ButtonSpinner } from "../ButtonSpinner";
import { PRESET_NOT_SAVED } from "../presets/presetLogic";
import "./effects.css";

function ViewTabs({ view }: { view: View }) {
  const navigate = useNavigate();
  const effectsPage = useEffectsPageState();
  const tab = (target: View, title: string) => (
    <button type="button" role="tab" aria-selected={view === target} className={`view-tab ${view === target ? "selected" : ""}`}
      onClick={() => {
        navigate(`/effects/${target}/`);
        effectsPage.dispatch({ type: "SET_EFFECTS_PAGE_IMAGE", payload: target === "seat" ? "seatTab" : "backTab" });
      }}>
      {title}
    </button>
  );
  return (
    <div className="view-tabs" role="tablist">
      {tab("seat", "Seat")}
      {tab("back", "Back")}
    </div>
  );
}

// "/effects/$view/": each effect on or off in one view, then save the edits into the preset or leave.
export function EffectsPage() {
  const view = asView(useParams().view);
  const navigate = useNavigate();
  const profile = useStoredPreset();
  const { dispatch: profileDispatch } = useProfileState();
  const profileList = useProfileListState();
  const edit = useEffectEditState();
  const { isConnected } = useConnectionState().state;
  const { seatIntensity, backIntensity } = useIntensityState().state;
  const [leaveOpen, setLeaveOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const gain = { seat: seatIntensity, backrest: backIntensity };

  // Plays the saved preset (not the edits) on entry and whenever the seat connects while shown.
  const latest = useRef({ profile, gain });
  latest.current = { profile, gain };
  useEffect(() => {
    if (!isConnected) return;
    void loadCurrentEffect(latest.current.profile.effectSets, latest.current.gain);
  }, [isConnected]);

  const intensity = edit.intenensityWithView(view);

  async function save() {
    setSaving(true);
    setSaveError(null);
    const saved: ProfileV2 = { ...profile, effectSets: effectsForSave(profile.effectSets, edit.state.editState) };
    try {
      try {
        await invokeCommand("update_profile", { profile: saved });
      } catch (error) {
        // The file is unchanged: stay with the edits and say so; the core's text goes to the log.
        console.error("update_profile", error);
        setSaving(false);
        setSaveError(PRESET_NOT_SAVED);
        return;
      }
      profileDispatch({ type: "SET_PROFILE", payload: saved });
      await setCurrentEffectSet(saved.profileName, gain);
    } catch (error) {
      console.error("Handle save: ", error);
    }
    await profileList.reload();
    setSaving(false);
    edit.reset();
    navigate("/");
  }

  async function leave() {
    setLeaveOpen(false);
    if (isConnected) await setCurrentEffectSet(profile.profileName, gain);
    edit.reset();
    navigate("/");
  }

  return (
    <div className="page-columns">
      <ComponentsBackground actions={
        <>
          {saveError && (
            <p className="save-error" role="alert">
              {saveError}
            </p>
          )}
          <div className="effects-actions">
            <ContainedButton title="Cancel" onClick={() => setLeaveOpen(true)} disabled={saving} />
            {saving ? (
              <ContainedButton title="Saving" disabled icon={<ButtonSpinner />} />
            ) : (
              <ContainedButton title="Save" onClick={() => void save()} />
            )}
          </div>
        </>
      }>
        <PageTitle>Effects</PageTitle>
        <PageSubTitle>Choose View</PageSubTitle>
        <ViewTabs view={view} />
        <PageSubTitle>Turn effects on/off</PageSubTitle>
        <ul className="effect-rows">
          {EFFECTS.map(({ name, label }) => {
            const on = isOnInView(edit.state.editState[name], view);
            return (
              <li key={name} className="effect-row" data-effect={name}>
                <div className="preset-container">
                  <EffectZoneIcon label={label} intensity={(quadrant) => intensity(name, quadrant)} />
                  <ComponentHeading>{label}</ComponentHeading>
                  <Switch checked={on} label={label}
                    onChange={(checked) => edit.putEditEffect(switchEffect(edit.state.editState[name], name, view, checked))} />
                </div>
                <OutlineButton title="Tune" className={`tune-button ${on ? "shown" : "gone"}`} aria-hidden={!on}
                  tabIndex={on ? 0 : -1} aria-label={`Tune ${label}`}
                  onClick={() => on && navigate(`/effects/tune-effect/${view}/${name}/`)} />
              </li>
            );
          })}
        </ul>
      </ComponentsBackground>
      {leaveOpen && (
        <div className="leave-dialog" role="dialog" aria-label="Warning!">
          <RedPopup title="Warning!" text="Are you sure you want to leave without saving?" buttonTitle="Yes"
            onButton={() => void leave()} textButtonTitle="Cancel" onTextButton={() => setLeaveOpen(false)}
            onClose={() => setLeaveOpen(false)} />
        </div>
      )}
    </div>
  );
}
