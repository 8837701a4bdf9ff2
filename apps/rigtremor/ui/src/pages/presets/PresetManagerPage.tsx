// The preset manager: creates (new, basedOf) and edits (edit) a preset's title, author, game and tags;
// its effects come from an imported file or, when derived, from the base preset or built-in set.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useNavigate, useParams, useSearchParams } from "react-router";
import { listenToEvent } from "../../bridge";
import { importProfile, loadInternalEffectSets, loadProfiles, saveProfileOutcome, updateProfile } from "../../bridge/commands";
import type { ProfileV2, UiEffect } from "../../bridge/types";
import { ComponentHeading, ComponentsBackground, ContainedButton, OutlineButton, PageSubTitle, PageTitle } from "../../components/kit";
import { emptyProfile } from "../../state/reducers";
import { useProfileListState, useProfileState } from "../../state/holders";
import { gamePicture, gameTitle } from "../../tables/games";
import { CustomInput, MessagePopup, TagInput } from "./inputs";
import { Select } from "../../components/Select";
import {
  formFromImport,
  newPresetForm,
  presetGames,
  TITLE_TAKEN_ERROR,
  validatePreset,
  type MessageKey,
} from "./presetLogic";
import "./presets.css";

type Mode = "new" | "edit" | "basedOf";
const GAME_OPTIONS = presetGames().map((game) => ({ value: game, label: gameTitle(game) }));

// A new mode or base is a new showing of the page: its form and flows start afresh.
export function PresetManagerPage() {
  const { type } = useParams();
  const [searchParams] = useSearchParams();
  return <PresetManager key={`${type}?${searchParams.get("basedOf") ?? ""}`} />;
}

function PresetManager() {
  const { type } = useParams();
  const [searchParams] = useSearchParams();
  const mode: Mode = type === "edit" || type === "basedOf" ? type : "new";
  const basedOf = searchParams.get("basedOf") ?? "";
  const navigate = useNavigate();
  const profile = useProfileState();
  const profileList = useProfileListState();
  // The stored preset; while a built-in set is active there is none (the empty preset).
  const storedPreset = (): ProfileV2 =>
    profile.isInternalEffectSet(profile.state.activeEffectSet) ? emptyProfile() : profile.state.profile;

  const [form, setForm] = useState<ProfileV2>(() => (mode === "new" ? newPresetForm() : structuredClone(storedPreset())));
  const [message, setMessage] = useState<MessageKey | null>(null);
  const change = (fields: Partial<ProfileV2>) => setForm((current) => ({ ...current, ...fields }));

  // Effects of a derived preset: fetched on mount and at every change of the game. Only the newest
  // fetch counts, and only its effect list is merged into the form as it is when the answer comes,
  // so typing during a fetch is kept; an import makes a running fetch stale.
  const fetches = useRef(0);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  useEffect(() => {
    if (mode !== "basedOf") return;
    const fetch = ++fetches.current;
    const game = form.game;
    (async (): Promise<UiEffect[]> => {
      if (basedOf === "Immersive" || basedOf === "Competitive") return loadInternalEffectSets(game, basedOf);
      const list = await loadProfiles();
      return list.find((preset) => preset.profileName === basedOf)?.effectSets ?? [];
    })().then((effectSets) => {
      if (!mounted.current || fetch !== fetches.current) return;
      setForm((current) => ({ ...current, effectSets }));
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [form.game, mode, basedOf]);

  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let left = false;
    listenToEvent<unknown>("import_profile", (event) => {
      const payload = event.payload;
      if (payload === null || typeof payload !== "object") {
        setMessage("import");
        return;
      }
      fetches.current++;
      setForm(formFromImport(payload as ProfileV2));
      // The message was about the form the import has just replaced.
      setMessage(null);
    }).then(
      (stop) => (left ? stop() : (unlisten = stop)),
      (error) => console.error("listen import_profile", error),
    );
    return () => {
      left = true;
      unlisten?.();
    };
  }, []);

  const saving = useRef(false);
  const save = async () => {
    if (mode === "edit" && form.profileName !== storedPreset().profileName) {
      setMessage("titleLocked");
      return;
    }
    const problem = validatePreset(form);
    if (problem) {
      setMessage(problem);
      return;
    }
    if (saving.current) return;
    saving.current = true;
    try {
      if (mode === "edit") {
        // A refused update leaves the file as it was: stay with the edits and say so (the core's
        // text is in the log); nothing is reloaded.
        if (!(await updateProfile(form))) {
          setMessage("saveFailed");
          return;
        }
        await profileList.reload();
        navigate("/");
        return;
      }
      const outcome = await saveProfileOutcome(form);
      await profileList.reload();
      if (!outcome.saved) {
        // Only the core's refusal of an existing file means the title is taken; any other cause is
        // in the log (saveProfileOutcome wrote it there).
        setMessage(outcome.error === TITLE_TAKEN_ERROR ? "titleTaken" : "saveFailed");
        return;
      }
      navigate("/");
    } finally {
      saving.current = false;
    }
  };

  // The message card stands beside the panel, level with the element it concerns.
  const anchors = { import: useRef<HTMLDivElement>(null), title: useRef<HTMLDivElement>(null), author: useRef<HTMLDivElement>(null), game: useRef<HTMLDivElement>(null) };
  const columns = useRef<HTMLDivElement>(null);
  const [messageTop, setMessageTop] = useState(0);
  const anchorOf = (key: MessageKey) =>
    key === "import" ? anchors.import : key === "author" ? anchors.author : key === "game" ? anchors.game : anchors.title;
  useLayoutEffect(() => {
    const anchor = message === null ? null : anchorOf(message).current;
    const container = columns.current;
    if (!anchor || !container) return;
    const place = () => setMessageTop(anchor.getBoundingClientRect().top - container.getBoundingClientRect().top);
    place();
    // The panel's content scrolls in a short window: the card follows its field.
    container.addEventListener("scroll", place, true);
    window.addEventListener("resize", place);
    return () => {
      container.removeEventListener("scroll", place, true);
      window.removeEventListener("resize", place);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [message]);

  return (
    <div className="page-columns preset-manager" ref={columns}>
      <ComponentsBackground className="preset-manager-panel" actions={
        <div className="preset-actions">
          <ContainedButton title="Cancel" onClick={() => navigate("/")} />
          <ContainedButton title="Save" onClick={() => void save()} />
        </div>
      }>
        <PageTitle>{mode === "new" ? "New Preset" : "Edit Preset"}</PageTitle>
        <div className="import-row" ref={anchors.import}>
          <OutlineButton title="Import File" onClick={() => void importProfile()} />
        </div>
        <PageSubTitle>Details</PageSubTitle>
        <div className="preset-form">
          <div ref={anchors.title}>
            <CustomInput placeholder="Title" value={form.profileName} onChange={(profileName) => change({ profileName })} />
          </div>
          <div ref={anchors.author}>
            <CustomInput placeholder="Author" value={form.author} onChange={(author) => change({ author })} />
          </div>
          <div ref={anchors.game}>
            <Select label="Game" placeholder="Game" value={form.game} options={GAME_OPTIONS} onChange={(game) => change({ game })} />
          </div>
          <TagInput tags={form.tags} onChange={(tags) => change({ tags })} />
          <div className="preset-container" data-testid="preview">
            <ComponentHeading>Preview</ComponentHeading>
            <div className="preset-info">
              <img className="game-image" src={gamePicture(form.game)} alt="" />
              <div className="preset-info-text">
                <span className="preset-title">{form.profileName !== "" ? `${form.game} ${form.profileName}` : "Title"}</span>
                <span className="preset-author">{form.author !== "" ? form.author : "Author"}</span>
              </div>
            </div>
          </div>
        </div>
      </ComponentsBackground>
      <div className="message-column">
        {message !== null && (
          <div className="message-slot" style={{ top: messageTop }}>
            <MessagePopup message={message} onClose={() => setMessage(null)} />
          </div>
        )}
      </div>
    </div>
  );
}
