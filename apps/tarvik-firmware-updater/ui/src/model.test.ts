import { describe, expect, test } from "vitest";
import { applyEvent, clampPercent, endsRun, initialProgress, progressBars, targetLabel, versionRows, type BoardInfo, type UpdaterEvent } from "./model";

const QVX: BoardInfo = {
  board_type: "QVX2",
  current_main_firmware_version: "3.1.0",
  target_main_firmware_version: "3.2.0",
  current_bkup_firmware_version: "3.1.0",
  target_bkup_firmware_version: "3.2.0",
  current_fpga_firmware_version: "2.0.1",
  target_fpga_firmware_version: "2.1.0",
};

function run(info: BoardInfo, events: UpdaterEvent[]) {
  let state = initialProgress(info);
  let leave = null;
  for (const event of events) ({ state, leave } = applyEvent(state, event));
  return { state, leave, bars: progressBars(state).map((bar) => `${bar.title}${bar.percent}`) };
}

describe("progress page events", () => {
  test.each([
    {
      name: "a type 7 run fills its three bars in order",
      info: QVX,
      events: [
        { type: "StartUpdate", payload: "MainMCU" }, { type: "Progress", payload: 100 }, { type: "UpdateFinished", payload: "MainMCU" },
        { type: "StartUpdate", payload: "BackMCU" }, { type: "Progress", payload: 67 },
      ],
      bars: ["MCU 100", "Backup MCU 67", "FPGA 0"],
      status: "Updating Backup MCU...",
      leave: null,
    },
    {
      name: "progress before the first StartUpdate and after UpdateFinished goes nowhere",
      info: QVX,
      events: [
        { type: "Progress", payload: 50 }, { type: "StartUpdate", payload: "MainMCU" }, { type: "Progress", payload: 33 },
        { type: "UpdateFinished", payload: "MainMCU" }, { type: "Progress", payload: 99 },
      ],
      bars: ["MCU 33", "Backup MCU 0", "FPGA 0"],
      status: "Update completed successfully! : MCU",
      leave: null,
    },
    {
      name: "each event's target takes its own bar, in whatever order the images come",
      info: QVX,
      events: [
        { type: "StartUpdate", payload: "Fpga" }, { type: "Progress", payload: 40 }, { type: "UpdateFinished", payload: "Fpga" },
        { type: "StartUpdate", payload: "BackMCU" }, { type: "Progress", payload: 67 },
      ],
      bars: ["MCU 0", "Backup MCU 67", "FPGA 40"],
      status: "Updating Backup MCU...",
      leave: null,
    },
    {
      name: "a target without a bar of its own shows nowhere; the bars keep their titles",
      info: { ...QVX, target_bkup_firmware_version: null, target_fpga_firmware_version: null },
      events: [{ type: "StartUpdate", payload: "BackMCU" }, { type: "Progress", payload: 67 }],
      bars: ["MCU 0"],
      status: "Updating Backup MCU...",
      leave: null,
    },
    {
      name: "an unknown target routes the percentages nowhere",
      info: QVX,
      events: [{ type: "StartUpdate", payload: "Bootloader" }, { type: "Progress", payload: 40 }],
      bars: ["MCU 0", "Backup MCU 0", "FPGA 0"],
      status: "Updating ...",
      leave: null,
    },
    {
      name: "an Error leaves for the error page with the failure in the status",
      info: QVX,
      events: [{ type: "StartUpdate", payload: "MainMCU" }, { type: "Error", payload: "Timeout" }],
      bars: ["MCU 0", "Backup MCU 0", "FPGA 0"],
      status: "Update failed: Timeout",
      leave: "/error",
    },
    {
      name: "Done leaves for the success page",
      info: { ...QVX, target_main_firmware_version: null, target_bkup_firmware_version: null, target_fpga_firmware_version: null },
      events: [{ type: "Done" }],
      bars: [],
      status: "Firmware update process completed.",
      leave: "/done",
    },
  ] as { name: string; info: BoardInfo; events: UpdaterEvent[]; bars: string[]; status: string; leave: string | null }[])(
    "$name",
    ({ info, events, bars, status, leave }) => {
      const outcome = run(info, events);
      expect(outcome.bars).toEqual(bars);
      expect(outcome.state.status).toBe(status);
      expect(outcome.leave).toBe(leave);
    },
  );

  test("labels, clamping, rows and the end of a run", () => {
    expect(["MainMCU", "BackMCU", "Fpga", "x", null].map(targetLabel)).toEqual(["MCU", "Backup MCU", "FPGA", "", ""]);
    expect([150, -3, 42, Number.NaN].map(clampPercent)).toEqual([100, 0, 42, 0]);
    const xqt = { ...QVX, board_type: "XQT1", current_fpga_firmware_version: null, target_fpga_firmware_version: null, current_bkup_firmware_version: "" };
    expect(versionRows(xqt).map((row) => row.title)).toEqual(["MCU Firmware:"]);
    expect(progressBars(initialProgress(xqt)).map((bar) => bar.title)).toEqual(["MCU ", "Backup MCU "]);
    expect([{ type: "Done" }, { type: "Error", payload: "" }, { type: "Error", payload: "Timeout" }].map((e) => endsRun(e as UpdaterEvent))).toEqual([
      true, true, false,
    ]);
  });
});
