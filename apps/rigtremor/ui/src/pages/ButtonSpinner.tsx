// A small spinning circle shown after a button's title while its action runs.
export const ButtonSpinner = () => (
  <span aria-hidden="true" style={{
    width: "1rem",
    height: "1rem",
    borderRadius: "50%",
    border: "2px solid rgba(255, 255, 255, 0.3)",
    borderTopColor: "#fff",
    animation: "spin 0.9s linear infinite",
  }} />
);
