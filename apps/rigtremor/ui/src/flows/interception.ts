import { appConfigDir, appVersion, updateHost } from "../bridge/shell";

export interface InterceptionNotice {
  content: string;
  skippable: boolean;
}

export const noticeChannel = (configDir: string) => (configDir.includes("beta") ? "beta" : "prod");

// The notice file's address on the update host (a setting). Fails unless the host is an http(s)
// origin.
export function interceptionUrl(host: string, channel: string, version: string): URL {
  const base = new URL(host);
  if (base.protocol !== "https:" && base.protocol !== "http:") throw new Error(`update host is not http(s): ${host}`);
  const url = new URL(`/velkrane/${encodeURIComponent(channel)}/${encodeURIComponent(version)}/interception.json`, base.origin);
  return url;
}

export function parseNotice(value: unknown): InterceptionNotice {
  if (typeof value !== "object" || value === null) throw new Error("interception.json: not an object");
  const record = value as Record<string, unknown>;
  if (typeof record.content !== "string" || typeof record.skippable !== "boolean") {
    throw new Error("interception.json: content or skippable missing");
  }
  return { content: record.content, skippable: record.skippable };
}

// The notice to show, or null for a status other than 200. Throws on any other failure.
export async function fetchNotice(fetcher: typeof fetch = fetch): Promise<InterceptionNotice | null> {
  const [version, configDir, host] = await Promise.all([appVersion(), appConfigDir(), updateHost()]);
  const url = interceptionUrl(host, noticeChannel(configDir), version);
  const response = await fetcher(url, { method: "GET", cache: "no-store" });
  if (response.status !== 200) return null;
  return parseNotice(await response.json());
}

// The analytics properties of a failure.
export function failureProperties(error: unknown): Record<string, string> {
  if (error instanceof Error) return { message: error.message ?? "", stack: error.stack ?? "", name: error.name ?? "" };
  return { message: String(error) };
}
