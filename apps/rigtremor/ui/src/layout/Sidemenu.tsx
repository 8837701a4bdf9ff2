import { useEffect, useRef, useState, type ReactNode } from "react";
import { useLocation, useNavigate } from "react-router";
import { listenToEvent } from "../bridge";
import { CHAIR_ASSETS, showsLogo } from "../tables/chair";
import { TooltipComponent } from "../components/kit";
import { ChevronRightIcon, FlagIcon, GearIcon, HelpIcon, MenuIcon, SlidersIcon, TargetIcon } from "../components/icons";
import { useConnectionState, useOnBoardingState } from "../state/holders";
import connectedIcon from "../assets/connected.svg";
import reconnectIcon from "../assets/reconnect.svg";
import glow from "../assets/glow.png";
import reconnectAnimation from "../assets/reconnect_animation_red.svg";

// The connection badge: icon and text follow `isConnected`, reconnecting and pointer-over-icon.
export function ManageConnection({ reconnecting, onIconClick }: { reconnecting: boolean; onIconClick: () => void }) {
  const { isConnected } = useConnectionState().state;
  const [hover, setHover] = useState(false);
  const icon = isConnected ? connectedIcon : reconnecting ? reconnectAnimation : hover ? reconnectIcon : glow;
  const text = reconnecting ? "Reconnecting ..." : isConnected ? "Seat Connected" : "No Connection";
  return (
    <div className={`connection-badge ${isConnected ? "connected" : "disconnected"}`} data-testid="connection-badge">
      <button type="button" className="badge-icon" aria-label="Reconnect" onClick={onIconClick}
        onPointerEnter={() => setHover(true)} onPointerLeave={() => setHover(false)}>
        <img src={icon} alt="" />
      </button>
      <span className="badge-text">{text}</span>
    </div>
  );
}

interface MenuItem {
  title: string;
  icon: ReactNode;
  action: () => void;
}

export function DefaultSidemenu({ open, onClose }: { open: boolean; onClose: () => void }) {
  const navigate = useNavigate();
  const onboarding = useOnBoardingState();
  const [mounted, setMounted] = useState(open);
  useEffect(() => {
    if (open) {
      setMounted(true);
      return;
    }
    const timer = setTimeout(() => setMounted(false), 300);
    return () => clearTimeout(timer);
  }, [open]);

  const items: MenuItem[] = [
    { title: "SETUP", icon: <SlidersIcon />, action: () => navigate("/") },
    {
      title: "ONBOARDING",
      icon: <FlagIcon />,
      action: () => {
        onboarding.dispatch({ type: "UPDATE_ONBOARDING_STEP", payload: 1 });
        navigate("/on-boarding/");
      },
    },
    { title: "SETTINGS", icon: <GearIcon />, action: () => navigate("/settings/") },
    { title: "ZONE TESTING", icon: <TargetIcon />, action: () => navigate("/zone-testing/") },
    { title: "SUPPORT", icon: <HelpIcon />, action: () => navigate("/support/") },
  ];
  if (!mounted) return null;
  return (
    <div className={`side-menu-overlay ${open ? "opening" : "closing"}`}>
      <nav className={`side-menu ${open ? "opening" : "closing"}`} aria-label="Menu"
        style={{ backgroundImage: `url("${CHAIR_ASSETS.chair}")` }}>
        <div className="side-menu-header">
          <TooltipComponent text="Menu">
            <button type="button" className="menu-button" aria-label="Close menu" onClick={onClose}>
              <MenuIcon />
            </button>
          </TooltipComponent>
          {showsLogo && <img className="logo" src={CHAIR_ASSETS.logo} alt="" />}
        </div>
        <ul className="side-menu-items">
          {items.map((item) => (
            <li key={item.title}>
              <button type="button" className="side-menu-item" onClick={() => {
                onClose();
                item.action();
              }}>
                {item.icon}
                <span>{item.title}</span>
                <ChevronRightIcon />
              </button>
            </li>
          ))}
        </ul>
      </nav>
    </div>
  );
}

// The header row (menu button, badge) and the side menu; owns the `is_connected` subscription.
export function SidemenuContainer() {
  const { pathname } = useLocation();
  const connection = useConnectionState();
  const { currentStep } = useOnBoardingState().state;
  const [menuOpen, setMenuOpen] = useState(false);
  const [reconnecting, setReconnecting] = useState(false);
  const last = useRef(false);

  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let removed = false;
    listenToEvent<boolean>("is_connected", ({ payload }) => {
      const value = payload === true;
      if (value === last.current) return;
      last.current = value;
      connection.dispatch({ type: "CONNECTION_STATUS", payload: value });
    }).then(
      (stop) => (removed ? stop() : (unlisten = stop)),
      (error) => console.error("is_connected", error),
    );
    return () => {
      removed = true;
      unlisten?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (connection.state.isConnected) setReconnecting(false);
  }, [connection.state.isConnected]);

  const menuDisabled = pathname.includes("/effects/");
  const badgeHidden = pathname === "/on-boarding/" && currentStep === 1;
  return (
    <>
      <header className="header-row">
        <div className="header-left">
          <TooltipComponent text="Menu">
            <button type="button" className="menu-button" aria-label="Menu" disabled={menuDisabled}
              onClick={() => setMenuOpen(true)}>
              <MenuIcon />
            </button>
          </TooltipComponent>
          {showsLogo && <img className="logo" src={CHAIR_ASSETS.logo} alt="" />}
        </div>
        {!badgeHidden && (
          <ManageConnection reconnecting={reconnecting} onIconClick={() => {
            if (!connection.state.isConnected) setReconnecting((on) => !on);
          }} />
        )}
      </header>
      <DefaultSidemenu open={menuOpen} onClose={() => setMenuOpen(false)} />
    </>
  );
}
