// What an address without a page, or a page or frame that failed, shows: our own frame with a short
// message and the way home, never the router's developer screen.
import { useEffect } from "react";
import { isRouteErrorResponse, useNavigate, useRouteError } from "react-router";
import { ComponentHeading, ComponentsBackground, ContainedButton, PageTitle } from "../components/kit";
import "./layout.css";

function Problem({ title, text, onHome }: { title: string; text: string; onHome: () => void }) {
  return (
    <div className="page-columns route-problem" data-testid="route-problem">
      <ComponentsBackground>
        <PageTitle>{title}</PageTitle>
        <ComponentHeading>{text}</ComponentHeading>
        <ContainedButton className="route-problem-home" title="Back to Setup" onClick={onHome} />
      </ComponentsBackground>
    </div>
  );
}

function useLoggedError(): unknown {
  const error = useRouteError();
  useEffect(() => {
    if (error !== undefined) console.error("route error", error);
  }, [error]);
  return error;
}

const NOT_FOUND = { title: "Page not found", text: "There is no page at this address." };
const FAILED = { title: "Something went wrong", text: "This page could not be shown." };

// Inside the frame: the header and the side menu stay.
export function NotFoundPage() {
  const navigate = useNavigate();
  return <Problem {...NOT_FOUND} onHome={() => navigate("/")} />;
}

export function PageError() {
  const error = useLoggedError();
  const navigate = useNavigate();
  const notFound = isRouteErrorResponse(error) && error.status === 404;
  return <Problem {...(notFound ? NOT_FOUND : FAILED)} onHome={() => navigate("/")} />;
}

// The frame itself failed (its layout or loader): a bare frame, and home is a fresh load of the
// document so that its state starts again.
export function FrameError() {
  const error = useLoggedError();
  const notFound = isRouteErrorResponse(error) && error.status === 404;
  return (
    <div className="frame">
      <main className="page frame-error">
        <Problem {...(notFound ? NOT_FOUND : FAILED)} onHome={() => window.location.assign("/")} />
      </main>
    </div>
  );
}
