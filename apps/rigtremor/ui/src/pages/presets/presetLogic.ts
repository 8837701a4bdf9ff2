// The rules of the preset pages as pure functions: the Custom list's filter, the preset form's
// validation and limits, the tag field's keys and the game choices.
import type { ProfileV2, UserSettings, GainSettingsData } from "../../bridge/types";
import { gameList } from "../../tables/games";
import { COMPETITIVE, IMMERSIVE } from "../../state/reducers";

export const TEXT_LIMIT = 25;
export const TAG_LIMIT = 10;

// The Custom list: the core's order; favourites only while the filter is on; a non-empty search text
// matches title, author, game short name or any tag, ignoring case. Built-in names are never listed.
export function filterPresets(list: ProfileV2[], search: string, favouritesOnly: boolean): ProfileV2[] {
  const needle = search.toLowerCase();
  return list.filter((preset) => {
    if (preset.profileName === IMMERSIVE || preset.profileName === COMPETITIVE) return false;
    if (favouritesOnly && !preset.isFavourite) return false;
    if (needle === "") return true;
    const fields = [preset.profileName, preset.author, preset.game, ...(preset.tags ?? [])];
    return fields.some((field) => typeof field === "string" && field.toLowerCase().includes(needle));
  });
}

export type MessageKey =
  | "import"
  | "validTitle"
  | "title"
  | "invalidTitle"
  | "author"
  | "game"
  | "titleTaken"
  | "titleLocked"
  | "saveFailed";

// Said by every page whose save the core refused (its text goes to the log).
export const PRESET_NOT_SAVED = "The preset could not be saved. Please try again.";

export const MESSAGES: Record<MessageKey, { title: string; text: string }> = {
  import: {
    title: "Import failed",
    text: "You may have selected the wrong file type, or your file type may not be supported. Please try again.",
  },
  validTitle: {
    title: "Please provide a valid title",
    text: "Title cannot contain special characters like @, #, $, %, &, etc.",
  },
  title: { title: "Title is Required", text: "Please provide title." },
  invalidTitle: { title: "Invalid Title", text: "Title Immersive or Competitive is not allowed." },
  author: { title: "Author is Required", text: "Please provide author's name." },
  game: { title: "Game is Required", text: "Please provide a game." },
  titleTaken: { title: "Title already taken", text: "Please provide a different title name." },
  titleLocked: { title: "Title cannot be changed", text: "Please don't change the title during edit." },
  // A save the core refused for another reason than a taken title (disk full, no access, a file
  // gone while its preset was edited, ...).
  saveFailed: { title: "Save failed", text: PRESET_NOT_SAVED },
};

// The core's refusal of a title whose file exists already.
export const TITLE_TAKEN_ERROR = "Title should always be unique";

// The title is the preset's file name: "<title>.json" beside settings.json. The core never lists a file
// whose name holds "settings", and on Windows "Settings.json" is settings.json itself.
export function collidesWithSettingsFile(title: string): boolean {
  return title.includes("settings") || title.trim().toLowerCase() === "settings";
}

// The form's checks in order; the first failure names its message.
export function validatePreset(form: Pick<ProfileV2, "profileName" | "author" | "game">): MessageKey | null {
  const title = form.profileName ?? "";
  if (!/^[A-Za-z0-9 ]*$/.test(title)) return "validTitle";
  const trimmed = title.trim();
  if (trimmed === "") return "title";
  if (trimmed === "Immersive" || trimmed === "Competitive") return "invalidTitle";
  if (collidesWithSettingsFile(title)) return "validTitle";
  if ((form.author ?? "").trim() === "") return "author";
  if (!form.game) return "game";
  return null;
}

// The games of the preset form: every listed game, by plain character order of the short names.
export const presetGames = (): string[] =>
  gameList.filter((game): game is string => typeof game === "string" && game !== "").sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));

export const newPresetForm = (): ProfileV2 => ({
  profileName: "",
  author: "",
  game: "",
  tags: [],
  version: 2,
  isFavourite: false,
  effectSets: [],
});

// The form an import fills: the seven fields of the imported preset.
export function formFromImport(imported: ProfileV2): ProfileV2 {
  return {
    profileName: imported.profileName,
    author: imported.author,
    game: imported.game,
    tags: Array.isArray(imported.tags) ? [...imported.tags] : [],
    version: imported.version,
    isFavourite: imported.isFavourite,
    effectSets: Array.isArray(imported.effectSets) ? structuredClone(imported.effectSets) : [],
  };
}

// The tag field's keys: what a key press does to the text and the tags.
export type TagKeyOutcome = { prevent: boolean; text: string; tags: string[] };
export function tagKey(key: string, text: string, tags: string[]): TagKeyOutcome {
  if ((key === " " || key === "Enter") && tags.length < TAG_LIMIT) {
    const tag = text.trim();
    return tag === "" ? { prevent: true, text, tags } : { prevent: true, text: "", tags: [...tags, tag] };
  }
  if (key === "Backspace" && text === "" && tags.length > 0) return { prevent: true, text, tags: tags.slice(0, -1) };
  return { prevent: false, text, tags };
}

// The stored settings with a new set name and gains; every other field keeps its value.
export function withEffectSet(settings: UserSettings, effectSetName: string, gain: GainSettingsData): UserSettings {
  return { ...settings, effectSetName, gain: { ...gain } };
}
