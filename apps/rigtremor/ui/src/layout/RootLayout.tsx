import { useEffect } from "react";
import { Outlet, redirect } from "react-router";
import { trackEvent } from "../bridge";
import { CHAIR_VARIANT } from "../tables/chair";
import { STORAGE_KEYS, type KeyValueStorage } from "../state/storage";
import { StateHolders } from "../state/holders";
import { PageBackground } from "./PageBackground";
import { SidemenuContainer } from "./Sidemenu";

// Runs before every navigation: the first start goes to the onboarding tour, once.
// Paths always end in a slash.
export function rootLoader(url: URL, storage: KeyValueStorage = window.localStorage) {
  if (!url.pathname.endsWith("/")) throw redirect(`${url.pathname}/${url.search}${url.hash}`);
  const show = storage.getItem(STORAGE_KEYS.showOnboarding) ?? "true";
  if (show === "true") {
    storage.setItem(STORAGE_KEYS.showOnboarding, "false");
    throw redirect("/on-boarding/");
  }
  return null;
}

// Sends the chair-variant word once per installation: the key is stored only after a send succeeded.
let variantSend: Promise<void> | null = null;
function sendChairVariant() {
  if (window.localStorage.getItem(STORAGE_KEYS.whitelabelType) !== null || variantSend) return;
  variantSend = trackEvent(CHAIR_VARIANT)
    .then(() => window.localStorage.setItem(STORAGE_KEYS.whitelabelType, CHAIR_VARIANT))
    .catch((error) => console.error("chair variant event", error))
    .finally(() => {
      variantSend = null;
    });
}

export function RootLayout() {
  useEffect(sendChairVariant, []);
  return (
    <StateHolders>
      <PageBackground />
      <div className="frame">
        <SidemenuContainer />
        <main className="page">
          <Outlet />
        </main>
      </div>
    </StateHolders>
  );
}
