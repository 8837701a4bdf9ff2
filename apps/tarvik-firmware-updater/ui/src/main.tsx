import { createRoot } from "react-dom/client";
import { createBrowserRouter, Navigate, RouterProvider } from "react-router";
import "./styles.css";
import { ConfirmPage } from "./pages/ConfirmPage";
import { ProgressPage } from "./pages/ProgressPage";
import { DonePage } from "./pages/DonePage";
import { ErrorPage } from "./pages/ErrorPage";

// Every change of page replaces the history entry: there is no way back into a finished page, above
// all not into the progress page (which would start another update).
const router = createBrowserRouter([
  { path: "/", element: <Navigate to="/confirm" replace /> },
  // The window opens the entry page by its file name.
  { path: "/index.html", element: <Navigate to="/confirm" replace /> },
  { path: "/confirm", element: <ConfirmPage /> },
  { path: "/update-process", element: <ProgressPage /> },
  { path: "/done", element: <DonePage /> },
  { path: "/error", element: <ErrorPage /> },
  { path: "*", element: null },
]);

createRoot(document.getElementById("root")!).render(<RouterProvider router={router} />);
