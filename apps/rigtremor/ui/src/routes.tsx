import { createBrowserRouter, type RouteObject } from "react-router";
import { RootLayout, rootLoader } from "./layout/RootLayout";
import { HomePage } from "./pages/HomePage";
import { PresetManagerPage } from "./pages/presets/PresetManagerPage";
import { TitlePage } from "./pages/TitlePage";

// Every path ends in a slash; "/settings" is served as "/settings/".
export const routes: RouteObject[] = [
  {
    path: "/",
    element: <RootLayout />,
    loader: ({ request }) => rootLoader(new URL(request.url)),
    shouldRevalidate: () => true,
    children: [
      { index: true, element: <HomePage /> },
      { path: "on-boarding/", element: <TitlePage title="Onboarding" /> },
      { path: "zone-testing/", element: <TitlePage title="Zone Testing" /> },
      { path: "settings/", element: <TitlePage title="Settings" /> },
      { path: "settings/shortcuts/", element: <TitlePage title="Shortcuts" /> },
      { path: "support/", element: <TitlePage title="Support" /> },
      { path: "preset-manager/:type/", element: <PresetManagerPage /> },
      { path: "effects/:view/", element: <TitlePage title="Effects" /> },
      { path: "effects/tune-effect/:view/:effectName/", element: <TitlePage title="Tune Effect" /> },
      { path: "telemetry-recording/", element: <TitlePage title="Telemetry Recording" /> },
      { path: "graph/", element: <TitlePage title="Graph" /> },
    ],
  },
];

export const createRouter = () => createBrowserRouter(routes);
