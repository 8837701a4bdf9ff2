// Progress of an update download.
export interface DownloadProgress {
  total: number | null; // null: the download announced no length
  received: number;
}

// The whole percentage shown on the bar; null while the length is unknown.
export function updatePercent(progress: DownloadProgress): number | null {
  if (progress.total === null || !(progress.total > 0)) return null;
  return Math.round(Math.min((progress.received / progress.total) * 100, 100));
}
