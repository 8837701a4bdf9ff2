import { useMemo } from "react";
import { renderMarkdown } from "../markdown/markdown";

// Markdown text with the UI's rules (markdown/markdown.ts): no raw HTML, filtered links.
export function Markdown({ text }: { text: string }) {
  const html = useMemo(() => renderMarkdown(text), [text]);
  return <div className="markdown" dangerouslySetInnerHTML={{ __html: html }} />;
}
