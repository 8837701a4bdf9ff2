import { createBrowserRouter, type RouteObject } from "react-router";
import { RootLayout, rootLoader } from "./layout/RootLayout";
import { HomePage } from "./pages/HomePage";
import { PresetManagerPage } from "./pages/presets/PresetManagerPage";
import { SettingsPage } from "./pages/settings/SettingsPage";
import { ShortcutsPage } from "./pages/settings/ShortcutsPage";
import { SupportPage } from "./pages/settings/SupportPage";
import { GraphPage } from "./pages/telemetry/GraphPage";
import { TelemetryRecordingPage } from "./pages/telemetry/TelemetryRecordingPage";
import { EffectsPage } from "./pages/effects/EffectsPage";
import { TuneEffectPage } from "./pages/effects/TuneEffectPage";
import { OnboardingPage } from "./pages/onboarding/OnboardingPage";
import { ZoneTestingPage } from "./pages/zone-testing/ZoneTestingPage";
import { FrameError, NotFoundPage, PageError } from "./layout/RouteProblem";

// Every path ends in a slash; "/settings" is served as "/settings/".
export const routes: RouteObject[] = [
  {
    path: "/",
    element: <RootLayout />,
    loader: ({ request }) => rootLoader(new URL(request.url)),
    shouldRevalidate: () => true,
    errorElement: <FrameError />,
    children: [
      {
        // A page that fails shows its problem inside the frame, below the header and the menu.
        errorElement: <PageError />,
        children: [
          { index: true, element: <HomePage /> },
          { path: "on-boarding/", element: <OnboardingPage /> },
          { path: "zone-testing/", element: <ZoneTestingPage /> },
          { path: "settings/", element: <SettingsPage /> },
          { path: "settings/shortcuts/", element: <ShortcutsPage /> },
          { path: "support/", element: <SupportPage /> },
          { path: "preset-manager/:type/", element: <PresetManagerPage /> },
          { path: "effects/:view/", element: <EffectsPage /> },
          { path: "effects/tune-effect/:view/:effectName/", element: <TuneEffectPage /> },
          { path: "telemetry-recording/", element: <TelemetryRecordingPage /> },
          { path: "graph/", element: <GraphPage /> },
          { path: "*", element: <NotFoundPage /> },
        ],
      },
    ],
  },
];

export const createRouter = () => createBrowserRouter(routes);
