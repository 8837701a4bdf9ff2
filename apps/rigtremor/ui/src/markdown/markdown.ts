// Markdown as the UI renders it: GitHub-flavoured text, raw HTML shown as plain text, links kept only
// when they are relative, fragments, or http, https, mailto or tel addresses; others are made inert.
import MarkdownIt from "markdown-it";

const SCHEME = /^([a-zA-Z][a-zA-Z0-9+.-]*):/;
const ALLOWED_SCHEMES = new Set(["http", "https", "mailto", "tel"]);

// True when a link may keep its address. Control characters and white space are dropped before the
// scheme is read, as browsers do when they follow the address.
export function linkAllowed(href: string): boolean {
  // eslint-disable-next-line no-control-regex
  const cleaned = href.replace(/[\u0000-\u0020\u007f]/g, "");
  const scheme = SCHEME.exec(cleaned);
  if (!scheme) return true; // relative, fragment or query
  return ALLOWED_SCHEMES.has(scheme[1].toLowerCase());
}

const OPENED_PROTOCOLS = new Set(["http:", "https:", "mailto:", "tel:"]);

// The address that a click on a rendered link hands to the shell's opener (the system's browser,
// mail or phone program): an absolute http, https, mailto or tel address, normalized. Any other link
// opens nothing (the window opens no windows of its own).
export function externalAddress(href: string): string | null {
  let url: URL;
  try {
    url = new URL(href);
  } catch {
    return null; // relative, a fragment or not an address
  }
  return OPENED_PROTOCOLS.has(url.protocol) ? url.href : null;
}

function createRenderer() {
  const md = new MarkdownIt({ html: false, linkify: true, typographer: false });
  // Links are filtered when rendered (so a refused one stays visible as inert text); pictures keep
  // the library's own rule.
  const defaultValidate = md.validateLink.bind(md);
  md.validateLink = () => true;

  const defaultLinkOpen =
    md.renderer.rules.link_open ?? ((tokens, idx, options, _env, self) => self.renderToken(tokens, idx, options));
  md.renderer.rules.link_open = (tokens, idx, options, env, self) => {
    const token = tokens[idx];
    const href = String(token.attrGet("href") ?? "");
    if (!linkAllowed(href)) {
      token.attrs = (token.attrs ?? []).filter(([name]) => name !== "href");
      token.attrSet("data-inert", "true");
    } else {
      token.attrSet("target", "_blank");
      token.attrSet("rel", "noopener noreferrer");
    }
    return defaultLinkOpen(tokens, idx, options, env, self);
  };
  const defaultImage = md.renderer.rules.image!;
  md.renderer.rules.image = (tokens, idx, options, env, self) => {
    const src = String(tokens[idx].attrGet("src") ?? "");
    if (!linkAllowed(src) && !defaultValidate(src)) tokens[idx].attrSet("src", "");
    return defaultImage(tokens, idx, options, env, self);
  };
  return md;
}

const renderer = createRenderer();

export function renderMarkdown(text: string): string {
  return renderer.render(text);
}
