// The chair-variant word of this build and the asset keys it forms. The artwork is drawn as SVG, so
// the pictures and the short animations (a view switching, the zone test opening) end in ".svg"; the
// endless glows are rendered into frames, animated PNGs of their box of the stage (GLOW_PLACES),
// shown over the still picture of their view.
export const CHAIR_VARIANT = "generic";

function chairAssets(variant: string) {
  const images = `/chair-images/${variant}`;
  const animations = `/animations/${variant}`;
  return {
    chair: `${images}/quorvane.svg`,
    chairBack: `${images}/quorvane_back_view.svg`,
    chairTop: `${images}/quorvane_top_view.svg`,
    zoneTestingChair: `${images}/quorvane_zone_testing.svg`,
    logo: `${images}/logo.svg`,
    backgroundLogo: `${images}/background_logo.svg`,
    topView: `${animations}/quorvane_top_view.png`,
    backView: `${animations}/quorvane_back_view.png`,
    effectBottom: `${animations}/quorvane_effect_bottom.png`,
    effectTop: `${animations}/quorvane_effect_top.png`,
    switchToBack: `${animations}/quorvane_switch_to_back.svg`,
    switchToSeat: `${animations}/quorvane_switch_to_seat.svg`,
    onBoarding: `${animations}/quorvane_onboarding.png`,
    zoneTesting: `${animations}/quorvane_zone_testing.svg`,
  };
}

export type ChairAssetKey = keyof ReturnType<typeof chairAssets>;

export const GENERIC_ASSETS = chairAssets("generic");
export const CHAIR_ASSETS = chairAssets(CHAIR_VARIANT);

// The logo and the background logo show only for variants that have their own.
export const showsLogo = CHAIR_ASSETS.logo !== GENERIC_ASSETS.logo;
export const showsBackgroundLogo = CHAIR_ASSETS.backgroundLogo !== GENERIC_ASSETS.backgroundLogo;
