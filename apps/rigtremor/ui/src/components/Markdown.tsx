import { useMemo, type MouseEvent } from "react";
import { openAddress } from "../bridge/shell";
import { externalAddress, renderMarkdown } from "../markdown/markdown";

// A link's click or middle click: http(s), mailto and tel addresses go to the system's programs
// through the shell's opener; the window itself follows no link of the text.
function followLink(event: MouseEvent<HTMLDivElement>) {
  if (event.type === "auxclick" && event.button !== 1) return;
  const link = event.target instanceof Element ? event.target.closest("a") : null;
  if (!link || !event.currentTarget.contains(link)) return;
  event.preventDefault();
  const href = link.getAttribute("href") ?? "";
  const address = externalAddress(href);
  if (address === null) {
    console.warn("link not opened:", href);
    return;
  }
  openAddress(address).catch((error) => console.error("open link", error));
}

// Markdown text with the UI's rules (markdown/markdown.ts): no raw HTML, filtered links.
export function Markdown({ text }: { text: string }) {
  const html = useMemo(() => renderMarkdown(text), [text]);
  return (
    <div className="markdown" onClick={followLink} onAuxClick={followLink} dangerouslySetInnerHTML={{ __html: html }} />
  );
}
