// The updater's data as the core sends it, and the progress page's state as a pure function of the
// events (kept apart from React so it can be tested on its own).

export interface BoardInfo {
  board_type: string;
  current_main_firmware_version: string | null;
  target_main_firmware_version: string | null;
  current_bkup_firmware_version: string | null;
  target_bkup_firmware_version: string | null;
  current_fpga_firmware_version: string | null;
  target_fpga_firmware_version: string | null;
}

export const UPDATER_EVENT = "firmware-updater-event";

export type UpdaterEvent =
  | { type: "StartUpdate"; payload: string }
  | { type: "Progress"; payload: number }
  | { type: "Error"; payload: string }
  | { type: "UpdateFinished"; payload: string }
  | { type: "Done" };

export const present = (version: string | null | undefined): version is string =>
  typeof version === "string" && version.length > 0;

export function targetLabel(target: unknown): string {
  switch (target) {
    case "MainMCU":
      return "MCU";
    case "BackMCU":
      return "Backup MCU";
    case "Fpga":
      return "FPGA";
    default:
      return "";
  }
}

// One row of the device information, in the order main, backup, FPGA.
export interface VersionRow {
  title: string;
  current: string | null;
  target: string | null;
}

export function versionRows(info: BoardInfo | null): VersionRow[] {
  if (!info) return [];
  return [
    { title: "MCU Firmware:", current: info.current_main_firmware_version, target: info.target_main_firmware_version },
    { title: "Backup MCU Firmware:", current: info.current_bkup_firmware_version, target: info.target_bkup_firmware_version },
    { title: "FPGA Firmware:", current: info.current_fpga_firmware_version, target: info.target_fpga_firmware_version },
  ].filter((row) => present(row.current));
}

// One bar per image to install. The board information names the images by the option that gave
// them; the events name each by its own header, so the n-th StartUpdate takes the n-th bar (the
// worker installs them in the same order) and retitles it.
export interface Bar {
  title: string;
  percent: number;
}

export interface ProgressState {
  bars: Bar[];
  started: number; // StartUpdate events seen
  current: number | null; // the bar that Progress events fill
  label: string;
  status: string;
}

export function initialProgress(info: BoardInfo | null): ProgressState {
  const bars: Bar[] = [];
  if (info) {
    if (present(info.target_main_firmware_version)) bars.push({ title: "MCU ", percent: 0 });
    if (present(info.target_bkup_firmware_version)) bars.push({ title: "Backup MCU ", percent: 0 });
    if (present(info.target_fpga_firmware_version)) bars.push({ title: "FPGA ", percent: 0 });
  }
  return { bars, started: 0, current: null, label: "", status: "Preparing update..." };
}

export const clampPercent = (value: number) => (Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0);

export type Leave = "/done" | "/error" | null;

export function applyEvent(state: ProgressState, event: UpdaterEvent): { state: ProgressState; leave: Leave } {
  switch (event.type) {
    case "StartUpdate": {
      const label = targetLabel(event.payload);
      const status = `Updating ${label}...`;
      if (label === "") return { state: { ...state, label, current: null, status }, leave: null };
      const index = state.started;
      const bars = [...state.bars];
      if (index >= bars.length) bars.push({ title: `${label} `, percent: 0 });
      else bars[index] = { ...bars[index], title: `${label} ` };
      return { state: { ...state, bars, started: index + 1, current: index, label, status }, leave: null };
    }
    case "Progress": {
      if (state.current === null) return { state, leave: null };
      const bars = state.bars.map((bar, index) => (index === state.current ? { ...bar, percent: event.payload } : bar));
      return { state: { ...state, bars }, leave: null };
    }
    case "UpdateFinished":
      return {
        state: { ...state, status: `Update completed successfully! : ${state.label}`, label: "", current: null },
        leave: null,
      };
    case "Error":
      return {
        state: { ...state, status: `Update failed: ${String(event.payload ?? "")}`, label: "", current: null },
        leave: "/error",
      };
    case "Done":
      return { state: { ...state, status: "Firmware update process completed." }, leave: "/done" };
    default:
      return { state, leave: null };
  }
}

// The last event of a run: Done, or the Error with the empty text that ends a failed run.
export const endsRun = (event: UpdaterEvent) => event.type === "Done" || (event.type === "Error" && event.payload === "");
