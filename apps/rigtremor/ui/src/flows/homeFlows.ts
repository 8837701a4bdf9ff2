// The flows that start with each showing of the home page, apart from its preset content.
import { useEffect, useRef } from "react";
import { fixIracingProfiles, pauseEffects, playEffects } from "../bridge/commands";
import { checkForUpdate, isShortcutRegistered, registerShortcut, unregisterAllShortcuts } from "../bridge/shell";
import { useAppUpdateState } from "../state/holders";
import { autoUpdateChosen, localStorageValue, STORAGE_KEYS } from "../state/storage";

export const PAUSE_SHORTCUT = "CommandOrControl+Shift+E";

// The update check: stores the answer and either opens the dialog (automatic installation) or
// reports whether the self-update card should show.
export function useUpdateCheck(onFound: () => void) {
  const appUpdate = useAppUpdateState();
  useEffect(() => {
    let cancelled = false;
    const auto = autoUpdateChosen(window.localStorage);
    // A failed check has no handler: it reaches the unhandled-rejection hook.
    void checkForUpdate().then((update) => {
      if (cancelled) return;
      appUpdate.dispatch({ type: "CHECK_UPDATE", payload: update });
      appUpdate.dispatch({ type: "IS_AUTO_UPDATE_CHECKED", payload: auto });
      if (!update?.available) return;
      if (auto) appUpdate.dispatch({ type: "SHOW_UPDATING_PROGRESS", payload: true });
      else onFound();
    });
    return () => {
      cancelled = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

// Pause and play on "CommandOrControl+Shift+E" while the home page shows; presses alternate,
// starting with pause at each registration.
export function usePauseShortcut() {
  const nextIsPause = useRef(true);
  useEffect(() => {
    let left = false;
    let unlisten: (() => void) | undefined;
    nextIsPause.current = true;
    (async () => {
      if (await isShortcutRegistered(PAUSE_SHORTCUT)) return;
      if (left) return;
      unlisten = await registerShortcut(PAUSE_SHORTCUT, (state) => {
        if (state !== "Pressed") return;
        const pause = nextIsPause.current;
        nextIsPause.current = !pause;
        void (pause ? pauseEffects() : playEffects());
      });
      if (left) unlisten();
    })().catch((error) => console.error("Global Shortcut registration error: ", error));
    return () => {
      left = true;
      unlisten?.();
      unregisterAllShortcuts().catch((error) => console.error("unregister shortcuts", error));
    };
  }, []);
}

// Repairs the iRacing presets once: the flag stays true until a pass reports success.
export function useIracingRepair() {
  const [needed, setNeeded] = localStorageValue<boolean>(STORAGE_KEYS.fixIracingProfiles, true);
  const asked = useRef(false);
  useEffect(() => {
    if (needed !== true || asked.current) return;
    asked.current = true;
    fixIracingProfiles().then(
      (done) => {
        if (done === true) setNeeded(false);
      },
      (error) => console.error("fix_iracing_profiles", error),
    );
  }, [needed, setNeeded]);
}
