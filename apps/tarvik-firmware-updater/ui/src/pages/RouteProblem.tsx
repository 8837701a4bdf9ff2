import { useEffect } from "react";
import { useNavigate, useRouteError } from "react-router";
import { WarningIcon } from "../icons";

// A page that failed: our own card with the way back to the start, never the router's developer
// screen. The start reads the board afresh.
export function RouteProblem() {
  const error = useRouteError();
  const navigate = useNavigate();
  useEffect(() => console.error("route error", error), [error]);
  return (
    <main className="page" data-testid="route-problem">
      <div className="card">
        <WarningIcon size={24} color="#AE320E" />
        <h1 className="heading">Something went wrong</h1>
        <p className="text secondary">This page could not be shown.</p>
        <hr className="divider" />
        <button type="button" className="primary wide" onClick={() => navigate("/", { replace: true })}>
          BACK TO THE START
        </button>
      </div>
    </main>
  );
}
