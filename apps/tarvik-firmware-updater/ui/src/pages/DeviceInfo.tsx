import { ArrowIcon, CheckBoxIcon, DownloadIcon } from "../icons";
import { present, versionRows, type BoardInfo } from "../model";

// The "Device Information" box. `targets`: show what each image becomes (confirmation page).
export function DeviceInfo({ info, pending, targets }: { info: BoardInfo | null; pending: string; targets: boolean }) {
  return (
    <section className="box device-info" aria-label="Device Information">
      <h2 className="box-title">Device Information</h2>
      <div className="row">
        <span className="row-title">Board Type:</span>
        <span className="row-value" data-testid="board-type">
          {info ? info.board_type : pending}
        </span>
      </div>
      {versionRows(info).map((row) => (
        <div className="row" key={row.title} data-testid="version-row">
          <span className="row-title">{row.title}</span>
          {targets && present(row.target) ? (
            <span className="row-value versions">
              <span className="chip chip-current">{row.current}</span>
              <ArrowIcon size={18} />
              <span className="chip chip-target">{row.target}</span>
              <DownloadIcon size={18} />
            </span>
          ) : (
            <span className="row-value versions">
              <span className="chip chip-latest">{row.current}</span>
              <CheckBoxIcon size={18} />
            </span>
          )}
        </div>
      ))}
    </section>
  );
}
