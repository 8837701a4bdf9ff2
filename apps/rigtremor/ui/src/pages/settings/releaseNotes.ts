import { updateHost } from "../../bridge/shell";

export const CHANGELOG_PATH = "/rigtremor-zezuvoz/changelog.md";

// The changelog's address on the update host; "?v=" with the time keeps caches out. Fails unless
// the host is an http(s) origin.
export function releaseNotesUrl(host: string, now: number): URL {
  const base = new URL(host);
  if (base.protocol !== "https:" && base.protocol !== "http:") throw new Error(`update host is not http(s): ${host}`);
  const url = new URL(CHANGELOG_PATH, base.origin);
  url.search = `?v=${now}`;
  return url;
}

// The release notes text. Only a successful answer is release notes: an error status (a server's
// error page) throws like an unreachable host, so the caller keeps its empty text.
export async function fetchReleaseNotes(fetcher: typeof fetch = fetch, now = Date.now()): Promise<string> {
  const url = releaseNotesUrl(await updateHost(), now);
  const response = await fetcher(url, { method: "GET", cache: "no-store" });
  if (!response.ok) throw new Error(`release notes (${url.href}): HTTP status ${response.status}`);
  return response.text();
}
