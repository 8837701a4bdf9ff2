import { useEffect } from "react";
import { CUSTOM } from "../../state/reducers";
import { useProfileListState, useProfileState } from "../../state/holders";

// The effects pages edit the stored preset. When the window was reloaded on one of them, no page has
// stored it yet: take it from the list by the name the saved settings hold, as the home page does.
export function useStoredPreset() {
  const { state, dispatch } = useProfileState();
  const { profileList } = useProfileListState().state;
  const missing = state.activeEffectSet === CUSTOM && state.profile.profileName === "";
  useEffect(() => {
    if (!missing || state.savedEffectSetName === "") return;
    const saved = profileList.find((profile) => profile.profileName === state.savedEffectSetName);
    if (saved) dispatch({ type: "SET_PROFILE", payload: saved });
  }, [missing, profileList, state.savedEffectSetName, dispatch]);
  return state.profile;
}
