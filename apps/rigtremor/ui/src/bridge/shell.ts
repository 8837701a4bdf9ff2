// The shell plug-in operations the UI calls, by the names of the window's permission table.
import { invokeCommand, listenToEvent } from "./index";

export const appVersion = () => invokeCommand<string>("app.version");
// The host that serves the update feed, the notice files and the release notes (a core setting).
export const updateHost = () => invokeCommand<string>("app.update_host");
export const appConfigDir = () => invokeCommand<string>("path.resolve_directory", { directory: "AppConfig" });
export const closeCurrentWindow = () => invokeCommand<void>("window.close");
export const restartApp = () => invokeCommand<void>("process.restart");

export interface AppUpdate {
  available: boolean;
  version: string;
  currentVersion: string;
  date?: string | null;
  body?: string | null;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

// The events of a running download and of global shortcuts.
export const UPDATER_PROGRESS_EVENT = "updater-download";
export const SHORTCUT_EVENT = "global-shortcut";

export const checkForUpdate = () => invokeCommand<AppUpdate | null>("updater.check");

// Downloads, verifies and installs the update; `onEvent` sees its progress. Resolves once the
// installation has finished and rejects with the reason when the download or installation fails.
export async function downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void> {
  const unlisten = await listenToEvent<DownloadEvent>(UPDATER_PROGRESS_EVENT, (record) => onEvent(record.payload));
  try {
    await invokeCommand<void>("updater.download_and_install");
  } finally {
    unlisten();
  }
}

export type ShortcutState = "Pressed" | "Released";

export const isShortcutRegistered = (shortcut: string) =>
  invokeCommand<boolean>("global_shortcut.is_registered", { shortcut });

// Registers a global shortcut; presses arrive as "global-shortcut" events. Resolves with
// the operation that stops listening (the registration itself ends with `unregisterAllShortcuts`).
export async function registerShortcut(
  shortcut: string,
  handler: (state: ShortcutState) => void,
): Promise<() => void> {
  const unlisten = await listenToEvent<{ shortcut: string; state: ShortcutState }>(SHORTCUT_EVENT, (record) => {
    if (record.payload.shortcut === shortcut) handler(record.payload.state);
  });
  try {
    await invokeCommand<void>("global_shortcut.register", { shortcut });
  } catch (error) {
    unlisten();
    throw error;
  }
  return unlisten;
}

export const unregisterAllShortcuts = () => invokeCommand<void>("global_shortcut.unregister_all");

// Start at login.
export const isAutostartEnabled = () => invokeCommand<boolean>("autostart.is_enabled");
export const enableAutostart = () => invokeCommand<void>("autostart.enable");
export const disableAutostart = () => invokeCommand<void>("autostart.disable");

// Opens an address in the system's default program (the opener allows mailto, tel, http and https).
export const openAddress = (path: string) => invokeCommand<void>("shell.open", { path });
