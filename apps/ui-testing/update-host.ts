// The application's update host on loopback, for the window tests and scripts/screenshots: the
// server notice (either channel), the release notes and, when given, the update feed with its
// package, which trickles out in steps so that a download's progress can be seen. Node's own
// modules only (see page-server.ts).
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

export interface Release {
  version: string;
  file: string; // the package's file name in the host's root
  bytes: Buffer;
  signature: string; // the text of the package's minisign signature file
  steps?: number; // the package is sent in this many pieces, 150 ms apart (default 20)
}

export interface UpdateHostContent {
  notice?: { content: string; skippable: boolean };
  notes?: string;
  release?: Release;
}

export async function startUpdateHost(content: UpdateHostContent): Promise<{ origin: string; server: Server }> {
  const { notice, notes, release } = content;
  const server = createServer((request, response) => {
    const path = new URL(request.url ?? "/", "http://x").pathname;
    const origin = `http://${request.headers.host}`;
    const cors = { "access-control-allow-origin": "*" };
    if (notice && /^\/velkrane\/(prod|beta)\/[^/]+\/interception\.json$/.test(path)) {
      response.writeHead(200, { ...cors, "content-type": "application/json" }).end(JSON.stringify(notice));
    } else if (notes !== undefined && path === "/rigtremor-zezuvoz/changelog.md") {
      response.writeHead(200, { ...cors, "content-type": "text/markdown; charset=utf-8" }).end(notes);
    } else if (release && path === "/rigtremor-zezuvoz/prod/latest.json") {
      const feed = {
        version: release.version,
        notes: `Release ${release.version}`,
        pub_date: "2026-12-01T00:00:00Z",
        platforms: { "linux-x86_64": { url: `${origin}/${release.file}`, signature: release.signature } },
      };
      response.writeHead(200, { ...cors, "content-type": "application/json" }).end(JSON.stringify(feed));
    } else if (release && path === `/${release.file}`) {
      const { bytes } = release;
      const piece = Math.ceil(bytes.length / (release.steps ?? 20));
      response.writeHead(200, { "content-type": "application/gzip", "content-length": String(bytes.length) });
      let sent = 0;
      const timer = setInterval(() => {
        const next = Math.min(bytes.length, sent + piece);
        response.write(bytes.subarray(sent, next));
        sent = next;
        if (sent >= bytes.length) {
          clearInterval(timer);
          response.end();
        }
      }, 150);
      response.on("close", () => clearInterval(timer));
    } else {
      response.writeHead(404, cors).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`, server };
}
