import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { invokeCommand } from "../../bridge";
import { getAllConnectedBoards, getBoardInfo, setTrayAppEnabled, type BoardInfo } from "../../bridge/commands";
import { appVersion, disableAutostart, enableAutostart, isAutostartEnabled } from "../../bridge/shell";
import type { UserSettings } from "../../bridge/types";
import { ComponentHeading, ComponentsBackground, Dialog, OutlineButton, PageSubTitle, PageTitle } from "../../components/kit";
import { Markdown } from "../../components/Markdown";
import { Switch } from "../../components/Switch";
import { UpdateDialogPopup } from "../../flows/UpdateDialogPopup";
import { useAppUpdateState } from "../../state/holders";
import { ArrowUpRightIcon } from "./ArrowUpRightIcon";
import { fetchReleaseNotes } from "./releaseNotes";
import "./settings.css";

const COPIED_MS = 2000;

const noBoard = (): BoardInfo => ({
  board_type: null,
  board_serial: null,
  main_firmware_version: null,
  backup_firmware_version: null,
  fpga_firmware_version: null,
});

// The label/value rows; a row with `optional` shows only for a non-empty value.
function infoRows(version: string, available: string, board: BoardInfo) {
  const rows: { label: string; value: string | null; optional?: boolean }[] = [
    { label: "Current Version", value: version },
    { label: "Available Version", value: available },
    { label: "Device Type", value: board.board_type ?? "loading..." },
    { label: "Device M Version", value: board.main_firmware_version, optional: true },
    { label: "Device B Version", value: board.backup_firmware_version, optional: true },
    { label: "Device F Version", value: board.fpga_firmware_version, optional: true },
    { label: "SN", value: board.board_serial, optional: true },
  ];
  return rows.filter((row) => !row.optional || (row.value ?? "") !== "");
}

function UpdateNotesPopup({ open, text, onClose }: { open: boolean; text: string; onClose: () => void }) {
  return (
    <Dialog open={open} label="Release notes" className="release-notes">
      <div className="release-notes-text">
        <Markdown text={text} />
      </div>
      <footer className="release-notes-footer">
        <OutlineButton title="OKAY" onClick={onClose} />
      </footer>
    </Dialog>
  );
}

// Returns a guard that is false once the page has been left, so late answers change nothing.
function useShown() {
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  return shown;
}

export function SettingsPage() {
  const navigate = useNavigate();
  const { update } = useAppUpdateState().state;
  const shown = useShown();
  const [version, setVersion] = useState("");
  const [notes, setNotes] = useState("");
  const [notesOpen, setNotesOpen] = useState(false);
  const [board, setBoard] = useState<BoardInfo>(noBoard);
  const [copied, setCopied] = useState(false);
  const [autostart, setAutostart] = useState(true);
  const [autostartChanges, setAutostartChanges] = useState(0);
  const [tray, setTray] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);

  useEffect(() => {
    appVersion().then((text) => shown.current && setVersion(text), (error) => console.error("app version", error));
    fetchReleaseNotes().then(
      (text) => shown.current && setNotes(text),
      (error) => console.error("release notes", error),
    );
    getBoardInfo().then(
      (info) => shown.current && setBoard({ ...noBoard(), ...info }),
      (error) => console.error("Error fetching board info:", error),
    );
    invokeCommand<UserSettings>("load_effect_settings").then(
      (settings) => shown.current && setTray(settings?.trayAppEnabled === true),
      () => undefined,
    );
    return () => clearTimeout(copiedTimer.current);
  }, []);

  // Asked when the page is shown and after every change of the switch; a failed question is off.
  useEffect(() => {
    isAutostartEnabled().then(
      (enabled) => shown.current && setAutostart(enabled === true),
      () => shown.current && setAutostart(false),
    );
  }, [autostartChanges]);

  const turnAutostart = (on: boolean) => {
    (on ? enableAutostart() : disableAutostart()).then(
      () => {
        if (!shown.current) return;
        setAutostart(on);
        setAutostartChanges((count) => count + 1);
      },
      (error) => console.error("autostart", error),
    );
  };

  // Tray icon first, then the saved settings; a failure stops there and the switch stays put.
  const turnTray = async (on: boolean) => {
    try {
      await setTrayAppEnabled(on);
      const settings = await invokeCommand<UserSettings>("load_effect_settings");
      await invokeCommand("save_effect_settings", { effectsSettings: { ...settings, trayAppEnabled: on } });
      if (shown.current) setTray(on);
    } catch (error) {
      console.error("tray app", error);
    }
  };

  const copyInformation = async () => {
    try {
      const history = await getAllConnectedBoards();
      await navigator.clipboard.writeText(history);
      if (!shown.current) return;
      setCopied(true);
      clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch (error) {
      console.error("Error copying:", error);
    }
  };

  const available = update?.available ? update.version : "UP TO DATE";
  return (
    <div className="settings-page">
      <ComponentsBackground>
        <PageTitle>Settings</PageTitle>
        <PageSubTitle>Update</PageSubTitle>
        <ComponentHeading>To learn about the newest features and fixes read the release notes.</ComponentHeading>
        <OutlineButton title="Release Notes" icon={<ArrowUpRightIcon />} onClick={() => setNotesOpen(true)} />
        <PageSubTitle>Keymap</PageSubTitle>
        <ComponentHeading>Get an overview of all shortcuts or change them as you like</ComponentHeading>
        <OutlineButton title="See Shortcuts" onClick={() => navigate("/settings/shortcuts/")} />
        <PageSubTitle>Auto start</PageSubTitle>
        <div className="settings-switch-row">
          <ComponentHeading>Launch app automatically on system start</ComponentHeading>
          <Switch checked={autostart} label="Auto start" onChange={turnAutostart} />
        </div>
        <PageSubTitle>Tray App</PageSubTitle>
        <div className="settings-switch-row">
          <ComponentHeading>Minimize to system tray instead of closing</ComponentHeading>
          <Switch checked={tray} label="Tray App" onChange={(on) => void turnTray(on)} />
        </div>
        <dl className="settings-info" data-testid="settings-info">
          {infoRows(version, available, board).map((row) => (
            <div className="settings-info-row" key={row.label} data-row={row.label}>
              <dt>{row.label}</dt>
              <dd>: {row.value}</dd>
            </div>
          ))}
        </dl>
        <OutlineButton title={copied ? "✓ Copied!" : "Copy Information"} onClick={() => void copyInformation()} />
      </ComponentsBackground>
      <UpdateNotesPopup open={notesOpen} text={notes} onClose={() => setNotesOpen(false)} />
      <UpdateDialogPopup />
    </div>
  );
}
