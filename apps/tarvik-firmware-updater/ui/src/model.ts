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

// The progress page's state: one percentage per target label, the bars shown (one for each image
// whose target version the page's board information holds, in the order main, backup, FPGA), the
// label of the image being installed (empty between images) and the status text.
const BAR_LABELS = ["MCU", "Backup MCU", "FPGA"] as const;
type BarLabel = (typeof BAR_LABELS)[number];

export interface Bar {
  title: string;
  percent: number;
}

export interface ProgressState {
  percents: Record<BarLabel, number>;
  shown: BarLabel[];
  label: string;
  status: string;
}

export function initialProgress(info: BoardInfo | null): ProgressState {
  const targets: Record<BarLabel, string | null | undefined> = {
    MCU: info?.target_main_firmware_version,
    "Backup MCU": info?.target_bkup_firmware_version,
    FPGA: info?.target_fpga_firmware_version,
  };
  return {
    percents: { MCU: 0, "Backup MCU": 0, FPGA: 0 },
    shown: BAR_LABELS.filter((label) => present(targets[label])),
    label: "",
    status: "Preparing update...",
  };
}

export const progressBars = (state: ProgressState): Bar[] =>
  state.shown.map((label) => ({ title: `${label} `, percent: state.percents[label] }));

const isBarLabel = (label: string): label is BarLabel => (BAR_LABELS as readonly string[]).includes(label);

export const clampPercent = (value: number) => (Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0);

export type Leave = "/done" | "/error" | null;

export function applyEvent(state: ProgressState, event: UpdaterEvent): { state: ProgressState; leave: Leave } {
  switch (event.type) {
    case "StartUpdate": {
      const label = targetLabel(event.payload);
      return { state: { ...state, label, status: `Updating ${label}...` }, leave: null };
    }
    case "Progress": {
      // The percentage goes to the bar of the image being installed; with no image, nowhere.
      if (!isBarLabel(state.label)) return { state, leave: null };
      return { state: { ...state, percents: { ...state.percents, [state.label]: event.payload } }, leave: null };
    }
    case "UpdateFinished":
      return { state: { ...state, status: `Update completed successfully! : ${state.label}`, label: "" }, leave: null };
    case "Error":
      return { state: { ...state, status: `Update failed: ${String(event.payload ?? "")}`, label: "" }, leave: "/error" };
    case "Done":
      return { state: { ...state, status: "Firmware update process completed." }, leave: "/done" };
    default:
      return { state, leave: null };
  }
}

// The last event of a run: Done, or the Error with the empty text that ends a failed run.
export const endsRun = (event: UpdaterEvent) => event.type === "Done" || (event.type === "Error" && event.payload === "");
