// The shared calls of the most used core commands, each with what a failure yields.
import { invokeCommand } from "./index";
import type { GainSettingsData, ProfileV2, UiEffect, UserSettings } from "./types";

const logged = (name: string) => (error: unknown) => {
  console.error(name, error);
};

export const loadProfiles = () =>
  invokeCommand<ProfileV2[]>("load_profiles").catch((error) => {
    logged("load_profiles")(error);
    return [] as ProfileV2[];
  });

export const saveProfile = (profile: ProfileV2) =>
  invokeCommand("save_profile", { profile }).then(
    () => true,
    (error) => {
      logged("save_profile")(error);
      return false;
    },
  );

// save_profile with the core's refusal kept: the preset manager tells a taken title from other failures.
export const saveProfileOutcome = (profile: ProfileV2) =>
  invokeCommand("save_profile", { profile }).then(
    () => ({ saved: true as const }),
    (error: unknown) => {
      logged("save_profile")(error);
      return { saved: false as const, error };
    },
  );

// true when the file was rewritten.
export const updateProfile = (profile: ProfileV2) =>
  invokeCommand("update_profile", { profile }).then(
    () => true,
    (error) => {
      logged("update_profile")(error);
      return false;
    },
  );

// true when the file was removed.
export const deleteProfile = (profileName: string) =>
  invokeCommand("delete_profile", { profileName }).then(
    () => true,
    (error) => {
      logged("delete_profile")(error);
      return false;
    },
  );

export interface AppliedEffectSet {
  effect_set_name: string;
  gain: GainSettingsData;
}

export const setCurrentEffectSet = (effectSetName: string, gain: GainSettingsData) =>
  invokeCommand<AppliedEffectSet>("set_current_effect_set", { effectSetName, gain }).catch((error) => {
    console.error("error settings effects: ", error);
    return undefined;
  });

export const downloadProfile = (profile: ProfileV2) =>
  invokeCommand("download_profile", { profile }).then(() => undefined, logged("download_profile"));

export const importProfile = () => invokeCommand("import_profile").then(() => undefined, logged("import_profile"));

export const openFolder = (path: string) =>
  invokeCommand("open_folder", { path }).then(() => undefined, logged("open_folder"));

export const loadCurrentEffect = (effects: UiEffect[], gain: GainSettingsData) =>
  invokeCommand("load_current_effect", { effects, gain }).then(() => undefined, logged("load_current_effect"));

export const loadInternalEffectSets = (game: string, setType: "Immersive" | "Competitive") =>
  invokeCommand<UiEffect[]>("load_internal_effectsets", { game, setType }).catch((error) => {
    logged("load_internal_effectsets")(error);
    return [] as UiEffect[];
  });

// No game (undefined) when the call fails: start-up not finished or no current session.
export const getGameId = () => invokeCommand<string>("get_game_id").catch(() => undefined);

export const emptySettings = (): UserSettings => ({ effectSetName: "", gain: { seat: 0, backrest: 0 } });

export const loadEffectSettings = () =>
  invokeCommand<UserSettings>("load_effect_settings").catch((error) => {
    logged("load_effect_settings")(error);
    return emptySettings();
  });

export const saveEffectSettings = (effectsSettings: UserSettings) =>
  invokeCommand("save_effect_settings", { effectsSettings }).then(() => undefined, logged("save_effect_settings"));

export const pauseEffects = () =>
  invokeCommand("pause_effects").then(() => console.log("paused"), logged("pause_effects"));

export const playEffects = () =>
  invokeCommand("play_effects").then(() => console.log("playing"), logged("play_effects"));

export const fixIracingProfiles = () => invokeCommand<boolean>("fix_iracing_profiles");

// Settings page: board information, connection history, tray icon. Callers handle failures.
export interface BoardInfo {
  board_type: string | null;
  board_serial: string | null;
  main_firmware_version: string | null;
  backup_firmware_version: string | null;
  fpga_firmware_version: string | null;
}
export const getBoardInfo = () => invokeCommand<BoardInfo>("get_board_info");
export const getAllConnectedBoards = () => invokeCommand<string>("get_all_connected_boards");
export const setTrayAppEnabled = (enabled: boolean) => invokeCommand<void>("set_tray_app_enabled", { enabled });

// Recording and replay: the recording page lets rejections through to the unhandled-rejection hook.
export const startTelemetryRecording = () => invokeCommand<{ file_path: string }>("start_telemetry_recording");
export const stopTelemetryRecording = () => invokeCommand<void>("stop_telemetry_recording");
export const startTelemetryReplay = () => invokeCommand<{ file_path: string }>("start_telemetry_replay");
export const stopTelemetryReplay = () => invokeCommand<void>("stop_telemetry_replay");
export const effectProfileTest = (fileName: string) => invokeCommand<void>("effect_profile_test", { fileName });
