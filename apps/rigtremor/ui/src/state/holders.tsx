// The ten application-wide state holders, created by the root layout and nested from the outside in.
import { createContext, useCallback, useContext, useEffect, useMemo, useReducer, useRef, type Dispatch, type ReactNode } from "react";
import { getGameId, loadProfiles, setCurrentEffectSet } from "../bridge/commands";
import { invokeCommand } from "../bridge";
import type { UserSettings } from "../bridge/types";
import * as r from "./reducers";

function holder<S, A>(name: string) {
  const context = createContext<{ state: S; dispatch: Dispatch<A> } | null>(null);
  context.displayName = name;
  const use = () => {
    const value = useContext(context);
    if (!value) throw new Error(`${name} is used outside its holder`);
    return value;
  };
  return [context, use] as const;
}

const [ConnectionContext, useConnectionState] = holder<r.ConnectionState, r.ConnectionAction>("ConnectionState");
const [OnBoardingContext, useOnBoardingState] = holder<r.OnBoardingState, r.OnBoardingAction>("OnBoardingState");
const [EffectsPageContext, useEffectsPageState] = holder<r.EffectsPageState, r.EffectsPageAction>("EffectsPageState");
const [GameIDContext, useGameIDState] = holder<r.GameIDState, r.GameIDAction>("GameIDState");
const [IntensityContext, useIntensityState] = holder<r.IntensityState, r.IntensityAction>("IntensityState");
const [PlaybackContext, usePlaybackState] = holder<r.PlaybackState, r.PlaybackAction>("PlaybackState");
const [AppUpdateContext, useAppUpdateState] = holder<r.AppUpdateState, r.AppUpdateAction>("AppUpdateState");
export {
  useConnectionState,
  useOnBoardingState,
  useEffectsPageState,
  useGameIDState,
  useIntensityState,
  usePlaybackState,
  useAppUpdateState,
};

function ReducerHolder<S, A>(props: {
  context: React.Context<{ state: S; dispatch: Dispatch<A> } | null>;
  reducer: (state: S, action: A) => S;
  initial: S;
  children: ReactNode;
}) {
  const [state, dispatch] = useReducer(props.reducer, props.initial);
  const value = useMemo(() => ({ state, dispatch }), [state]);
  return <props.context.Provider value={value}>{props.children}</props.context.Provider>;
}

// ProfileListState: loads the list when created and on every `reload`.
interface ProfileListValue {
  state: r.ProfileListState;
  reload: () => Promise<void>;
}
const ProfileListContext = createContext<ProfileListValue | null>(null);
export const useProfileListState = () => {
  const value = useContext(ProfileListContext);
  if (!value) throw new Error("ProfileListState is used outside its holder");
  return value;
};
function ProfileListHolder({ children }: { children: ReactNode }) {
  const [state, dispatch] = useReducer(r.profileListReducer, r.initialProfileList);
  const reload = useCallback(async () => {
    dispatch({ type: "SET_PROFILE_LIST", payload: await loadProfiles() });
  }, []);
  useEffect(() => {
    void reload();
  }, [reload]);
  const value = useMemo(() => ({ state, reload }), [state, reload]);
  return <ProfileListContext.Provider value={value}>{children}</ProfileListContext.Provider>;
}

export const GAME_POLL_MS = 5000;

// GameIDState: polls the running game 5 s after the start and 5 s after each answer, one call at a time.
function GameIDHolder({ children }: { children: ReactNode }) {
  const [state, dispatch] = useReducer(r.gameIDReducer, r.initialGameID);
  useEffect(() => {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout>;
    const poll = async () => {
      const game = await getGameId();
      if (stopped) return;
      dispatch({ type: "POLL_ANSWER", payload: typeof game === "string" && game !== "" ? game : undefined });
      timer = setTimeout(poll, GAME_POLL_MS);
    };
    timer = setTimeout(poll, GAME_POLL_MS);
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, []);
  const value = useMemo(() => ({ state, dispatch }), [state]);
  return <GameIDContext.Provider value={value}>{children}</GameIDContext.Provider>;
}

// ProfileState: reads the saved settings once, makes their gains the intensities, and applies the
// effect set whenever its name changes, but only once the settings read has ended: an apply with the
// gains 0 of the start would silence the seat, and the saved built-in set's name does not change
// when the settings arrive, so nothing would apply it again. A failed read applies nothing by itself.
interface ProfileValue {
  state: r.ProfileState;
  dispatch: Dispatch<r.ProfileAction>;
  activeProfile: ReturnType<typeof r.activeProfile>;
  isInternalEffectSet: (name: string) => boolean;
}
const ProfileContext = createContext<ProfileValue | null>(null);
export const useProfileState = () => {
  const value = useContext(ProfileContext);
  if (!value) throw new Error("ProfileState is used outside its holder");
  return value;
};
function ProfileHolder({ children }: { children: ReactNode }) {
  const [state, dispatch] = useReducer(r.profileReducer, r.initialProfile);
  const intensity = useIntensityState();
  const { gameId } = useGameIDState().state;
  const settingsRead = useRef(false);
  const [, forceApply] = useReducer((n: number) => n + 1, 0);
  const lastApplied = useRef<string | null>(null);
  const intensities = useRef(intensity.state);
  intensities.current = intensity.state;

  useEffect(() => {
    let cancelled = false;
    void invokeCommand<UserSettings>("load_effect_settings").then(
      (settings) => {
        if (cancelled) return;
        intensity.dispatch({
          type: "INITIAL_INTENSITY",
          payload: { seatIntensity: settings.gain.seat, backIntensity: settings.gain.backrest },
        });
        dispatch({ type: "SETTINGS_LOADED", payload: { effectSetName: settings.effectSetName, gameId } });
        settingsRead.current = true;
        forceApply();
      },
      (error: unknown) => {
        // The set the core restored at start keeps playing: the initial set is taken as applied, and
        // every later choice is applied. The failure still reaches the unhandled-rejection hook.
        if (!cancelled) {
          lastApplied.current = r.effectSetToApply(r.initialProfile);
          settingsRead.current = true;
          forceApply();
        }
        throw error;
      },
    );
    return () => {
      cancelled = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const name = r.effectSetToApply(state);
  useEffect(() => {
    if (!settingsRead.current || name === lastApplied.current) return;
    lastApplied.current = name;
    const { seatIntensity, backIntensity } = intensities.current;
    void setCurrentEffectSet(name, { seat: seatIntensity, backrest: backIntensity }).then((result) => {
      if (result !== undefined) console.log("effect set applied", result);
    });
  });

  const value = useMemo(
    () => ({
      state,
      dispatch,
      activeProfile: r.activeProfile(state, gameId),
      isInternalEffectSet: r.isInternalEffectSet,
    }),
    [state, gameId],
  );
  return <ProfileContext.Provider value={value}>{children}</ProfileContext.Provider>;
}

// EffectEditState: an editable copy of the stored profile's effects, made afresh when they change.
interface EffectEditValue {
  state: r.EffectEditState;
  setEditProp: (effectName: string, updater: (effect: import("../bridge/types").UiEffect) => import("../bridge/types").UiEffect) => void;
  intenensityWithView: (view: import("../tables/zones").View) => ReturnType<typeof r.intenensityWithView>;
  putEditEffect: (effect: import("../bridge/types").UiEffect) => void;
  reset: () => void;
}
const EffectEditContext = createContext<EffectEditValue | null>(null);
export const useEffectEditState = () => {
  const value = useContext(EffectEditContext);
  if (!value) throw new Error("EffectEditState is used outside its holder");
  return value;
};
function EffectEditHolder({ children }: { children: ReactNode }) {
  const { state: profileState } = useProfileState();
  const [state, dispatch] = useReducer(r.effectEditReducer, r.initialEffectEdit);
  const effects = profileState.profile.effectSets;
  useEffect(() => {
    dispatch({ type: "PROFILE_EFFECTS", payload: effects });
  }, [effects]);
  const value = useMemo<EffectEditValue>(
    () => ({
      state,
      setEditProp: (effectName, updater) => dispatch({ type: "setEditProp", payload: { effectName, updater } }),
      intenensityWithView: (view) => r.intenensityWithView(state.editState, view),
      putEditEffect: (effect) => dispatch({ type: "putEditEffect", payload: effect }),
      reset: () => dispatch({ type: "reset" }),
    }),
    [state],
  );
  return <EffectEditContext.Provider value={value}>{children}</EffectEditContext.Provider>;
}

export function StateHolders({ children }: { children: ReactNode }) {
  return (
    <ReducerHolder context={ConnectionContext} reducer={r.connectionReducer} initial={r.initialConnection}>
      <ReducerHolder context={OnBoardingContext} reducer={r.onBoardingReducer} initial={r.initialOnBoarding}>
        <ReducerHolder context={EffectsPageContext} reducer={r.effectsPageReducer} initial={r.initialEffectsPage}>
          <ProfileListHolder>
            <GameIDHolder>
              <ReducerHolder context={IntensityContext} reducer={r.intensityReducer} initial={r.initialIntensity}>
                <ReducerHolder context={PlaybackContext} reducer={r.playbackReducer} initial={r.initialPlayback}>
                  <ProfileHolder>
                    <EffectEditHolder>
                      <ReducerHolder context={AppUpdateContext} reducer={r.appUpdateReducer} initial={r.initialAppUpdate}>
                        {children}
                      </ReducerHolder>
                    </EffectEditHolder>
                  </ProfileHolder>
                </ReducerHolder>
              </ReducerHolder>
            </GameIDHolder>
          </ProfileListHolder>
        </ReducerHolder>
      </ReducerHolder>
    </ReducerHolder>
  );
}
