import ac from "../assets/games/ac.svg";
import acc from "../assets/games/acc.svg";
import acEvo from "../assets/games/ac-evo.svg";
import acRally from "../assets/games/ac_rally.svg";
import iracing from "../assets/games/iracing.svg";
import f124 from "../assets/games/f1_24.svg";
import f125 from "../assets/games/f1_25.svg";
import lmu from "../assets/games/lmu.svg";
import pmr from "../assets/games/pmr.svg";
import r3e from "../assets/games/r3e.svg";
import ams2 from "../assets/games/AMS2.svg";

const titles: Record<string, string> = {
  AC: "Assetto Corsa",
  ACC: "Assetto Corsa Competizione",
  ACEVO: "Assetto Corsa EVO EA",
  ACRally: "Assetto Corsa Rally Preview",
  iRacing: "iRacing",
  "F1 24": "F1 24",
  "F1 25": "F1 25",
  LMU: "Le Mans Ultimate",
  PMR: "Project Motor Racing",
  R3E: "RaceRoom Racing Experience",
  AMS2: "Automobilista 2",
};

const pictures: Record<string, string> = {
  AC: ac,
  ACC: acc,
  ACEVO: acEvo,
  ACRally: acRally,
  iRacing: iracing,
  "F1 24": f124,
  "F1 25": f125,
  LMU: lmu,
  PMR: pmr,
  R3E: r3e,
  AMS2: ams2,
};

// Shown for a game outside the table.
export const PLACEHOLDER_GAME_PICTURE =
  "data:image/svg+xml;utf8," +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 160 90"><rect width="160" height="90" rx="8" fill="#2d3339"/>' +
      '<text x="80" y="52" font-family="sans-serif" font-size="22" fill="#8a949e" text-anchor="middle">?</text></svg>',
  );

const has = (table: Record<string, string>, game: string | undefined | null): game is string =>
  typeof game === "string" && Object.prototype.hasOwnProperty.call(table, game);

export function gameTitle(game: string | undefined | null): string {
  return has(titles, game) ? titles[game] : "noGame";
}

export function gamePicture(game: string | undefined | null): string {
  return has(pictures, game) ? pictures[game] : PLACEHOLDER_GAME_PICTURE;
}

// The games in the order the pages list them, then none.
export const gameList: (string | undefined)[] = [
  "iRacing",
  "AC",
  "ACC",
  "ACEVO",
  "ACRally",
  "F1 24",
  "F1 25",
  "LMU",
  "PMR",
  "R3E",
  "AMS2",
  undefined,
];
