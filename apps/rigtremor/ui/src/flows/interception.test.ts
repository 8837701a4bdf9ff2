import { expect, test } from "vitest";
import { interceptionUrl, noticeChannel, parseNotice, failureProperties } from "./interception";

test.each([
  ["/home/betatester/.config/com.tarvik.rigtremor-cockpit", "beta"],
  ["C:\\Users\\ana\\AppData\\Roaming\\com.tarvik.rigtremor-cockpit-beta", "beta"],
  ["/home/driver/.config/com.tarvik.rigtremor-cockpit", "prod"],
  ["/home/Beta/.config/x", "prod"],
])("folder %s reads the %s channel", (folder, channel) => {
  expect(noticeChannel(folder)).toBe(channel);
});

test("the notice's address lies on the configured host", () => {
  expect(interceptionUrl("https://update.tarvik.com", "prod", "0.10.2").href).toBe(
    "https://update.tarvik.com/velkrane/prod/0.10.2/interception.json",
  );
  expect(interceptionUrl("https://update.tarvik.com/ignored/path", "beta", "0.10.2").origin).toBe("https://update.tarvik.com");
  expect(interceptionUrl("http://127.0.0.1:8080", "prod", "../../x").href).toBe(
    "http://127.0.0.1:8080/velkrane/prod/..%2F..%2Fx/interception.json",
  );
  expect(() => interceptionUrl("file:///etc", "prod", "0.10.2")).toThrow();
  expect(() => interceptionUrl("not a host", "prod", "0.10.2")).toThrow();
});

test("a notice needs its text and its skippable flag", () => {
  expect(parseNotice({ content: "# Hi", skippable: false })).toEqual({ content: "# Hi", skippable: false });
  expect(() => parseNotice({ content: "# Hi" })).toThrow();
  expect(() => parseNotice([])).toThrow();
  expect(() => parseNotice(null)).toThrow();
});

test("failure properties", () => {
  const error = new TypeError("Failed to fetch");
  expect(failureProperties(error)).toMatchObject({ message: "Failed to fetch", name: "TypeError" });
  expect(failureProperties("offline")).toEqual({ message: "offline" });
});
