// The home page's preset content: the current preset's card and actions, the two intensity sliders,
// the set selector with the Custom list, and the delete and export cards beside the panel.
import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { invokeCommand, listenToEvent } from "../../bridge";
import {
  deleteProfile,
  downloadProfile,
  loadEffectSettings,
  openFolder,
  saveEffectSettings,
  setCurrentEffectSet,
  updateProfile,
} from "../../bridge/commands";
import type { GainSettingsData, ProfileV2, UserSettings } from "../../bridge/types";
import { IntensitySlider } from "../../components/IntensitySlider";
import { ComponentHeading, ComponentsBackground, GreenPopup, OutlineButton, PageSubTitle, RedPopup } from "../../components/kit";
import { CUSTOM, IMMERSIVE, COMPETITIVE } from "../../state/reducers";
import { useEffectsPageState, useIntensityState, useProfileListState, useProfileState } from "../../state/holders";
import { gamePicture } from "../../tables/games";
import type { View } from "../../tables/zones";
import { BookCopyIcon, DownloadIcon, PencilIcon, PlusIcon, StarIcon, Trash2Icon } from "./presetIcons";
import { SearchInputField, SwitchFavouriteIcon } from "./inputs";
import { Select } from "../../components/Select";
import { filterPresets, withEffectSet } from "./presetLogic";
import "./presets.css";

const SET_OPTIONS = [
  { value: IMMERSIVE, label: "Immersive" },
  { value: COMPETITIVE, label: "Competitive" },
  { value: CUSTOM, label: "Custom" },
];

// Stores a new set name (undefined: the stored one) and gains in the saved settings, keeping every
// other stored field. Answers the name stored; a failed read, or no name to store, writes nothing:
// settings without a name would lose the set the user chose, and the next start would apply none.
async function storeSettings(effectSetName: string | undefined, gain: GainSettingsData): Promise<string | undefined> {
  let stored: UserSettings;
  try {
    stored = await invokeCommand<UserSettings>("load_effect_settings");
  } catch (error) {
    console.error("load_effect_settings", error);
    return undefined;
  }
  const name = effectSetName ?? stored.effectSetName;
  if (name === "") return undefined;
  await saveEffectSettings(withEffectSet(stored, name, gain));
  return name;
}

// The settings read that takes the intensities and the current preset from the saved settings: on
// mount and after every reload of the preset list. `loaded` turns true once the first pass has ended.
export function useHomeLoading(): boolean {
  const [loaded, setLoaded] = useState(false);
  const { profileList } = useProfileListState().state;
  const intensity = useIntensityState();
  const profile = useProfileState();
  useEffect(() => {
    let cancelled = false;
    void loadEffectSettings().then((settings) => {
      if (cancelled) return;
      intensity.dispatch({
        type: "INITIAL_INTENSITY",
        payload: { seatIntensity: settings.gain.seat, backIntensity: settings.gain.backrest },
      });
      const found = profileList.find((preset) => preset.profileName === settings.effectSetName);
      if (found) profile.dispatch({ type: "SET_PROFILE", payload: found });
      setLoaded(true);
    });
    return () => {
      cancelled = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [profileList]);
  return loaded;
}

function PresetCard({ preset }: { preset: ProfileV2 }) {
  return (
    <div className="preset-info" data-testid="preset-info">
      <img className="game-image" src={gamePicture(preset.game)} alt="" />
      <div className="preset-info-text">
        <span className="preset-title">{preset.profileName}</span>
        <span className="preset-author">{preset.author}</span>
      </div>
    </div>
  );
}

function IconButton(props: { label: string; onClick: () => void; disabled?: boolean; highlighted?: boolean; children: React.ReactNode }) {
  return (
    <button type="button" className={`icon-button ${props.highlighted ? "highlighted" : ""}`} aria-label={props.label}
      aria-pressed={props.highlighted === undefined ? undefined : props.highlighted} disabled={props.disabled} onClick={props.onClick}>
      {props.children}
    </button>
  );
}

// Brings itself into view when it appears: in a narrow window the cards stand below the panel, in
// the one column that scrolls.
function ShownWhenAdded({ children }: { children: React.ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    ref.current?.scrollIntoView({ block: "nearest" });
  }, []);
  return <div ref={ref}>{children}</div>;
}

// The page panel (after `header`: the notice overlay and the page title) and, right of it, a column
// of the delete and export cards above `side`; in a narrow window the two make one column.
export function HomePresets({ header, side }: { header: React.ReactNode; side: React.ReactNode }) {
  const navigate = useNavigate();
  const profile = useProfileState();
  const intensity = useIntensityState();
  const effectsPage = useEffectsPageState();
  const profileList = useProfileListState();
  const { activeEffectSet } = profile.state;
  const { activeProfile } = profile;
  const builtIn = profile.isInternalEffectSet(activeEffectSet);
  // Custom chosen and no preset yet: nothing to edit, export, delete or apply.
  const noPreset = !builtIn && activeProfile.profileName === "";

  const [search, setSearch] = useState("");
  const [favouritesOnly, setFavouritesOnly] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [exportOpen, setExportOpen] = useState(false);
  const [exportedPath, setExportedPath] = useState("");

  // Slider commits arrive from window listeners: they read the state as it is at that moment.
  const now = useRef({ intensity: intensity.state, activeEffectSet, activeProfile });
  now.current = { intensity: intensity.state, activeEffectSet, activeProfile };
  const currentSetName = () =>
    profile.isInternalEffectSet(now.current.activeEffectSet) ? now.current.activeEffectSet : now.current.activeProfile.profileName;
  const currentGain = (): GainSettingsData => ({
    seat: now.current.intensity.seatIntensity,
    backrest: now.current.intensity.backIntensity,
  });

  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let left = false;
    listenToEvent<unknown>("download_profile", (event) => {
      if (typeof event.payload !== "string" || event.payload === "") return;
      setExportedPath(event.payload);
      setExportOpen(true);
    }).then(
      (stop) => (left ? stop() : (unlisten = stop)),
      (error) => console.error("listen download_profile", error),
    );
    return () => {
      left = true;
      unlisten?.();
    };
  }, []);

  const commit = async (gain: GainSettingsData) => {
    const name = currentSetName();
    if (name !== "") {
      await storeSettings(name, gain);
      await setCurrentEffectSet(name, gain);
      return;
    }
    // Custom without a chosen preset: the set stored last still plays; it takes the new gains, in the
    // settings and on the seat.
    const stored = await storeSettings(undefined, gain);
    if (stored !== undefined) await setCurrentEffectSet(stored, gain);
  };
  const commitSeat = (value: number) => {
    intensity.dispatch({ type: "SEAT_INTENSITY", payload: { seatIntensity: value, isSeatActive: false } });
    void commit({ seat: value, backrest: now.current.intensity.backIntensity });
  };
  const commitBack = (value: number) => {
    intensity.dispatch({ type: "BACK_INTENSITY", payload: { backIntensity: value, isBackActive: false } });
    void commit({ seat: now.current.intensity.seatIntensity, backrest: value });
  };

  const chooseSet = (value: string) => {
    profile.dispatch({ type: "setActiveEffectSet", payload: value });
    if (profile.isInternalEffectSet(value)) void storeSettings(value, currentGain());
  };
  const choosePreset = (name: string) => {
    const found = profileList.state.profileList.find((preset) => preset.profileName === name);
    if (found) profile.dispatch({ type: "SET_PROFILE", payload: found });
    void storeSettings(name, currentGain());
  };
  const toggleFavourite = async () => {
    const copy = { ...activeProfile, isFavourite: !activeProfile.isFavourite };
    profile.dispatch({ type: "SET_PROFILE", payload: copy });
    await updateProfile(copy);
    await profileList.reload();
  };
  // The deleted preset was the current one: Immersive takes its place and is saved, so that the next
  // start does not look for the missing file.
  const confirmDelete = async () => {
    const deleted = await deleteProfile(activeProfile.profileName);
    setDeleteOpen(false);
    if (deleted) {
      profile.dispatch({ type: "setActiveEffectSet", payload: IMMERSIVE });
      await storeSettings(IMMERSIVE, currentGain());
    }
    await profileList.reload();
  };
  const presetManager = (type: "new" | "edit" | "basedOf") => {
    if (type === "basedOf") navigate(`/preset-manager/basedOf/?basedOf=${encodeURIComponent(activeProfile.profileName)}`);
    else navigate(`/preset-manager/${type}/`);
  };

  // A slider with its heading, and the "adjust" button that opens the effects of its view.
  const intensityRow = (label: string, view: View, value: number, onChange: (value: number) => void, onCommit: (value: number) => void) => (
    <>
      <ComponentHeading>{label}</ComponentHeading>
      <div className="intensity-row">
        <IntensitySlider label={label} value={value} onChange={onChange} onCommit={onCommit} />
        <OutlineButton title="adjust" aria-label={`adjust ${view}`} disabled={builtIn || noPreset} onClick={() => {
          effectsPage.dispatch({ type: "SET_EFFECTS_PAGE_IMAGE", payload: view === "seat" ? "effectSeat" : "effectBack" });
          navigate(`/effects/${view}/`);
        }} />
      </div>
    </>
  );

  const listed = filterPresets(profileList.state.profileList, search, favouritesOnly);
  return (
    <div className="home-column scroll-region">
      <ComponentsBackground className="home-panel">
        {header}
        <div className="preset-head-row">
          <div className="preset-container" data-testid="current-preset">
            <PresetCard preset={activeProfile} />
            <div className="icon-row">
              <IconButton label="Edit" disabled={builtIn || noPreset} onClick={() => presetManager("edit")}>
                <PencilIcon />
              </IconButton>
              <IconButton label="Favourite" disabled={builtIn || noPreset} highlighted={activeProfile.isFavourite} onClick={() => void toggleFavourite()}>
                <StarIcon filled={activeProfile.isFavourite} />
              </IconButton>
              <IconButton label="Based on" disabled={noPreset} onClick={() => presetManager("basedOf")}>
                <BookCopyIcon />
              </IconButton>
              <IconButton label="Download" disabled={noPreset} onClick={() => void downloadProfile(activeProfile)}>
                <DownloadIcon />
              </IconButton>
              <IconButton label="Delete" disabled={builtIn || noPreset} onClick={() => setDeleteOpen(true)}>
                <Trash2Icon />
              </IconButton>
            </div>
          </div>
          <OutlineButton title="create" icon={<PlusIcon />} onClick={() => presetManager("new")} />
        </div>

        <PageSubTitle>Haptic Feedback</PageSubTitle>
        {intensityRow("Seat Intensity", "seat", intensity.state.seatIntensity,
          (value) => intensity.dispatch({ type: "SEAT_INTENSITY", payload: { seatIntensity: value, isSeatActive: true } }),
          commitSeat)}
        {intensityRow("Back Intensity", "back", intensity.state.backIntensity,
          (value) => intensity.dispatch({ type: "BACK_INTENSITY", payload: { backIntensity: value, isBackActive: true } }),
          commitBack)}

        <PageSubTitle>Presets</PageSubTitle>
        <Select label="Preset" placeholder="Immersive" value={activeEffectSet} options={SET_OPTIONS} onChange={chooseSet} />
        {activeEffectSet === CUSTOM && (
          <div className="preset-container custom-list">
            <div className="search-row">
              <SearchInputField value={search} onChange={setSearch} />
              <SwitchFavouriteIcon on={favouritesOnly} onToggle={() => setFavouritesOnly((on) => !on)} />
            </div>
            <ul className="created-presets scroll-region" aria-label="Presets">
              {listed.map((preset, index) => (
                <li key={`${index}-${preset.profileName}`}>
                  <button type="button" className={`created-preset ${preset.profileName === activeProfile.profileName ? "framed" : ""}`}
                    aria-current={preset.profileName === activeProfile.profileName ? "true" : undefined}
                    onClick={() => choosePreset(preset.profileName)}>
                    <b>{preset.game}</b>
                    <span className="created-preset-title">{preset.profileName}</span>
                    {preset.isFavourite && (
                      <span className="created-preset-star" aria-label="favourite">
                        <StarIcon filled />
                      </span>
                    )}
                  </button>
                </li>
              ))}
            </ul>
          </div>
        )}
      </ComponentsBackground>

      <div className="home-side scroll-region">
        <div className="preset-cards">
          {deleteOpen && (
            <ShownWhenAdded>
              <RedPopup title="Delete Preset" text="Are you sure you want to delete this preset?" buttonTitle="Yes"
                onButton={() => void confirmDelete()} textButtonTitle="Cancel" onTextButton={() => setDeleteOpen(false)}
                onClose={() => setDeleteOpen(false)} />
            </ShownWhenAdded>
          )}
          {exportOpen && (
            <ShownWhenAdded>
              <GreenPopup title="Export successfull" text="The preset was successfully exported to the folder"
                textButtonTitle="Go to folder"
                onTextButton={() => {
                  void openFolder(exportedPath);
                  setExportOpen(false);
                }}
                onClose={() => setExportOpen(false)} />
            </ShownWhenAdded>
          )}
        </div>
        {side}
      </div>
    </div>
  );
}
