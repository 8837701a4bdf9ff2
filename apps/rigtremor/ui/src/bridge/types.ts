// JSON forms of the core's records, as the UI reads and writes them.

export interface ActiveZones {
  zoneName: string;
  amplitude: number;
}

export interface UiEffect {
  effectName: string;
  activeZones: ActiveZones[];
  relativeGain?: number;
  customizations?: Record<string, unknown>;
}

export interface ProfileV2 {
  profileName: string;
  version: number;
  author: string;
  game: string;
  tags: string[];
  isFavourite: boolean;
  effectSets: UiEffect[];
}

export interface GainSettingsData {
  seat: number;
  backrest: number;
}

export interface UserSettings {
  effectSetName: string;
  gain: GainSettingsData;
  trayAppEnabled?: boolean;
}
