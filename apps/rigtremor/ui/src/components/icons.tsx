// Line icons of the kit (24 x 24, stroked in the current colour).
import type { SVGProps } from "react";

const Icon = ({ children, ...props }: SVGProps<SVGSVGElement>) => (
  <svg viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" strokeWidth="2"
    strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" {...props}>
    {children}
  </svg>
);

export const MenuIcon = () => (
  <Icon><path d="M4 6h16M4 12h16M4 18h16" /></Icon>
);
export const CloseIcon = () => (
  <Icon><path d="M6 6l12 12M18 6L6 18" /></Icon>
);
export const ChevronRightIcon = () => (
  <Icon><path d="M9 6l6 6-6 6" /></Icon>
);
export const ChevronDownIcon = () => (
  <Icon width="16" height="16"><path d="M6 9l6 6 6-6" /></Icon>
);
export const SlidersIcon = () => (
  <Icon><path d="M4 6h10M18 6h2M4 12h4M12 12h8M4 18h12M20 18h0" /><circle cx="16" cy="6" r="2" /><circle cx="10" cy="12" r="2" /><circle cx="18" cy="18" r="2" /></Icon>
);
export const FlagIcon = () => (
  <Icon><path d="M5 21V4M5 4h11l-2 4 2 4H5" /></Icon>
);
export const GearIcon = () => (
  <Icon><circle cx="12" cy="12" r="3" /><path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1" /></Icon>
);
export const TargetIcon = () => (
  <Icon><circle cx="12" cy="12" r="9" /><circle cx="12" cy="12" r="5" /><circle cx="12" cy="12" r="1" /></Icon>
);
export const HelpIcon = () => (
  <Icon><circle cx="12" cy="12" r="9" /><path d="M9.5 9a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.7M12 17h0" /></Icon>
);
