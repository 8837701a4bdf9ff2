import { useEffect, useState } from "react";
import { invokeCommand } from "../bridge";
import type { BoardInfo } from "../model";
import { DeviceInfo } from "./DeviceInfo";

export function DonePage() {
  const [info, setInfo] = useState<BoardInfo | null>(null);

  useEffect(() => {
    let live = true;
    invokeCommand<BoardInfo>("board_info").then(
      (record) => {
        if (live) setInfo(record);
      },
      (error) => console.error("Error fetching board info:", error),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <main className="page">
      <div className="card card-short">
        <h1 className="heading">
          Your TarvikHaptics device is up <br />
          to date and ready to use!
        </h1>
        <DeviceInfo info={info} pending="" targets={false} />
        <p className="text">Enjoy your updated device!</p>
        <hr className="divider" />
        <button type="button" className="primary wide" onClick={() => void invokeCommand("close").catch(() => undefined)}>
          RETURN TO ZEZUVOZ APP
        </button>
      </div>
    </main>
  );
}
