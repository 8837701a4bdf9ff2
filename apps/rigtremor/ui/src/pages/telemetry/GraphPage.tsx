import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { listenToEvent } from "../../bridge";
import { appendPoint, checkedAtFirst, GRAPH_EVENTS, graphLabel, payloadGain, type Series } from "./graph";
import { LineChart } from "./LineChart";
import "./telemetry.css";

const CHART_HEIGHT = 250;
const DEFAULT_WIDTH = 300;

// One chart card: subscribes to its event while it exists and redraws on every event.
function ChartCard({ name }: { name: string }) {
  const label = graphLabel(name);
  const area = useRef<HTMLDivElement>(null);
  const series = useRef<Series>({ times: [], values: [] });
  const [, redraw] = useState(0);
  const [width, setWidth] = useState(0);

  useLayoutEffect(() => {
    const element = area.current;
    if (!element) return;
    setWidth(element.clientWidth);
    const observer = new ResizeObserver(() => setWidth(element.clientWidth));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    let removed = false;
    let unlisten: (() => void) | undefined;
    listenToEvent(name, (record) => {
      const gain = payloadGain(record.payload);
      if (gain === undefined) return;
      appendPoint(series.current, Date.now(), gain);
      redraw((count) => count + 1);
    }).then(
      (stop) => {
        // A card removed before its subscription was set up drops it at once.
        if (removed) stop();
        else unlisten = stop;
      },
      (error) => console.error("graph subscription", name, error),
    );
    return () => {
      removed = true;
      unlisten?.();
      series.current = { times: [], values: [] };
    };
  }, [name]);

  return (
    <article className="chart-card" data-event={name}>
      <h3 className="chart-card-heading">{label}</h3>
      <div className="chart-area" ref={area}>
        <LineChart title={label} width={width || DEFAULT_WIDTH} height={CHART_HEIGHT} series={series.current} />
      </div>
    </article>
  );
}

export function GraphPage() {
  const [checked, setChecked] = useState<Record<string, boolean>>(() =>
    Object.fromEntries(GRAPH_EVENTS.map((name) => [name, checkedAtFirst(name)])),
  );
  return (
    <div className="graph-page">
      <h1 className="graph-title">Graph View</h1>
      <div className="graph-checkboxes">
        {GRAPH_EVENTS.map((name) => (
          <label key={name} className="graph-checkbox">
            <input type="checkbox" checked={checked[name]}
              onChange={() => setChecked((old) => ({ ...old, [name]: !old[name] }))} />
            {graphLabel(name)}
          </label>
        ))}
      </div>
      <div className="graph-grid">
        {GRAPH_EVENTS.filter((name) => checked[name]).map((name) => (
          <ChartCard key={name} name={name} />
        ))}
      </div>
    </div>
  );
}
