import { createRoot } from "react-dom/client";
import { createBrowserRouter, Navigate, RouterProvider } from "react-router";
import "./styles.css";
import { ConfirmPage } from "./pages/ConfirmPage";
import { ProgressPage } from "./pages/ProgressPage";
import { DonePage } from "./pages/DonePage";
import { ErrorPage } from "./pages/ErrorPage";
import { RouteProblem } from "./pages/RouteProblem";

// Every change of page replaces the history entry: the web view's Back (its context menu) never
// leads out of a running update's progress page, nor back into a finished run's pages.
const router = createBrowserRouter([
  {
    errorElement: <RouteProblem />,
    children: [
      { path: "/", element: <Navigate to="/confirm" replace /> },
      { path: "/confirm", element: <ConfirmPage /> },
      { path: "/update-process", element: <ProgressPage /> },
      { path: "/done", element: <DonePage /> },
      { path: "/error", element: <ErrorPage /> },
      { path: "*", element: null },
    ],
  },
]);

createRoot(document.getElementById("root")!).render(<RouterProvider router={router} />);
