import { describe, expect, test } from "vitest";
import { externalAddress, linkAllowed, renderMarkdown } from "./markdown";

describe("links", () => {
  test.each([
    ["https://example.com/a", true],
    ["http://example.com", true],
    ["HTTPS://EXAMPLE.COM", true],
    ["mailto:support@example.com", true],
    ["tel:+3212345", true],
    ["/settings/", true],
    ["notes.md", true],
    ["#section", true],
    ["?page=2", true],
    ["javascript:alert(1)", false],
    ["JavaScript:alert(1)", false],
    [" java\tscript:alert(1)", false],
    ["data:text/html,<b>x</b>", false],
    ["file:///etc/passwd", false],
    ["vbscript:msgbox", false],
    ["ftp://example.com", false],
  ])("%s kept: %s", (href, kept) => {
    expect(linkAllowed(href)).toBe(kept);
  });

  test.each([
    ["https://example.com/a?b=1#c", "https://example.com/a?b=1#c"],
    ["HTTP://Example.COM", "http://example.com/"],
    [" https://example.com/notes ", "https://example.com/notes"],
    ["mailto:support@example.com", "mailto:support@example.com"],
    ["MAILTO:support@example.com?subject=Hi", "mailto:support@example.com?subject=Hi"],
    ["tel:+3212345", "tel:+3212345"],
    ["/settings/", null],
    ["notes.md", null],
    ["#section", null],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["app://localhost/", null],
    ["https://", null],
  ])("a click on %s opens %s", (href, opened) => {
    expect(externalAddress(href)).toBe(opened);
  });

  test("a kept link opens in a new window; a refused one is inert text", () => {
    const html = renderMarkdown("[ok](https://example.com) and [bad](javascript:alert(1))");
    expect(html).toContain('<a href="https://example.com" target="_blank" rel="noopener noreferrer">ok</a>');
    expect(html).toContain('<a data-inert="true">bad</a>');
    expect(html).not.toContain("javascript:");
  });
});

test("raw HTML is shown as text, not interpreted", () => {
  const html = renderMarkdown('<img src=x onerror="alert(1)">\n\nHello <b>bold</b>');
  expect(html).not.toMatch(/<img|<b>/);
  expect(html).toContain("&lt;img src=x onerror=&quot;alert(1)&quot;&gt;");
  expect(html).toContain("Hello &lt;b&gt;bold&lt;/b&gt;");
});

test("GitHub-flavoured text: headings, lists, tables, strike-through", () => {
  const html = renderMarkdown("# Title\n\n## Label\n\n- one\n- two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n~~old~~");
  expect(html).toContain("<h1>Title</h1>");
  expect(html).toContain("<h2>Label</h2>");
  expect(html).toContain("<li>one</li>");
  expect(html).toContain("<table>");
  expect(html).toContain("<s>old</s>");
});
