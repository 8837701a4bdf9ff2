// A small SVG line chart: a title, a time axis (local time of day) and a value axis fixed to 0..2,
// both with grid lines, and one series.
import type { Series } from "./graph";

const Y_MAX = 2;
const Y_TICKS = [0, 0.5, 1, 1.5, 2];
const X_TICKS = 4;
const MARGIN = { left: 36, right: 12, top: 28, bottom: 26 };
export const LINE_COLOUR = "rgb(75, 192, 192)";

const timeOfDay = (ms: number) => new Date(ms).toLocaleTimeString();

export function LineChart({ title, width, height, series }: { title: string; width: number; height: number; series: Series }) {
  const plotWidth = Math.max(width - MARGIN.left - MARGIN.right, 1);
  const plotHeight = Math.max(height - MARGIN.top - MARGIN.bottom, 1);
  const { times, values } = series;
  const first = times[0] ?? 0;
  const last = times.at(-1) ?? 0;
  const span = Math.max(last - first, 1);
  const x = (time: number) => MARGIN.left + ((time - first) / span) * plotWidth;
  const y = (value: number) => MARGIN.top + plotHeight - (Math.min(Math.max(value, 0), Y_MAX) / Y_MAX) * plotHeight;
  const xTicks = times.length === 0 ? [] : Array.from({ length: X_TICKS + 1 }, (_, i) => first + (span * i) / X_TICKS);
  const points = times.map((time, i) => `${x(time).toFixed(1)},${y(values[i]).toFixed(1)}`).join(" ");

  return (
    <svg className="line-chart" width={width} height={height} role="img" aria-label={title}
      data-points={times.length}>
      <text className="line-chart-title" x={width / 2} y={16} textAnchor="middle">{title}</text>
      {Y_TICKS.map((tick) => (
        <g key={`y${tick}`}>
          <line className="line-chart-grid" x1={MARGIN.left} x2={MARGIN.left + plotWidth} y1={y(tick)} y2={y(tick)} />
          <text className="line-chart-tick" x={MARGIN.left - 6} y={y(tick) + 4} textAnchor="end">{tick}</text>
        </g>
      ))}
      {xTicks.map((tick, i) => (
        <g key={`x${i}`}>
          <line className="line-chart-grid" x1={x(tick)} x2={x(tick)} y1={MARGIN.top} y2={MARGIN.top + plotHeight} />
          <text className="line-chart-tick" x={x(tick)} y={height - 8} textAnchor="middle">{timeOfDay(tick)}</text>
        </g>
      ))}
      <line className="line-chart-axis" x1={MARGIN.left} x2={MARGIN.left} y1={MARGIN.top} y2={MARGIN.top + plotHeight} />
      <line className="line-chart-axis" x1={MARGIN.left} x2={MARGIN.left + plotWidth} y1={y(0)} y2={y(0)} />
      {points && (
        <polyline className="line-chart-series" points={points} fill="none" stroke={LINE_COLOUR} strokeWidth={1}>
          <title>{title}</title>
        </polyline>
      )}
    </svg>
  );
}
