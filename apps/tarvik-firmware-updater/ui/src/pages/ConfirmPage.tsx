import { useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { invokeCommand } from "../bridge";
import { DownloadIcon, PowerIcon, WarningIcon } from "../icons";
import type { BoardInfo } from "../model";
import { armUpdate } from "../session";
import { DeviceInfo } from "./DeviceInfo";

export function ConfirmPage() {
  const navigate = useNavigate();
  const [info, setInfo] = useState<BoardInfo | null>(null);

  useEffect(() => {
    let live = true;
    invokeCommand<BoardInfo>("board_info").then(
      (record) => {
        if (!live) return;
        console.log("Board Info:", record);
        setInfo(record);
      },
      (error) => {
        if (!live) return;
        console.error("Error fetching board info:", error);
        navigate("/error", { replace: true });
      },
    );
    return () => {
      live = false;
    };
  }, [navigate]);

  return (
    <main className="page">
      <div className="card card-tall">
        <h1 className="heading">Firmware Update Required</h1>
        <p className="text">Your TarvikHaptics device's firmware needs to be updated.</p>
        <p className="text secondary">Don't worry, it will only take a moment.</p>
        <DeviceInfo info={info} pending="Loading..." targets />
        <section className="before">
          <h2 className="box-title">Before you begin:</h2>
          <p className="hint">
            <WarningIcon size={18} color="#AE320E" />
            <span>Do not unplug your TarvikHaptics device during the update.</span>
          </p>
          <p className="hint">
            <PowerIcon size={18} color="#AE320E" />
            <span>Make sure your PC stays powered during the update process.</span>
          </p>
        </section>
        <button
          type="button"
          className="primary wide"
          onClick={() => {
            armUpdate();
            navigate("/update-process", { replace: true });
          }}
        >
          <DownloadIcon size={18} />I UNDERSTAND, START UPDATING
        </button>
      </div>
    </main>
  );
}
