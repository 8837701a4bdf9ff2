// Small inline pictures, each with its text alternative.
import type { ReactNode } from "react";

function Icon({ alt, size = 24, color = "currentColor", children }: { alt: string; size?: number; color?: string; children: ReactNode }) {
  return (
    <svg
      className="icon"
      role="img"
      aria-label={alt}
      aria-hidden={alt === "" ? true : undefined}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke={color}
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      {children}
    </svg>
  );
}

type IconProps = { size?: number; color?: string };

export const ArrowIcon = (p: IconProps) => (
  <Icon alt="Arrow cool down" {...p}>
    <path d="M5 12h14M13 6l6 6-6 6" />
  </Icon>
);
export const DownloadIcon = (p: IconProps) => (
  <Icon alt="Download" {...p}>
    <path d="M12 4v11M7 10l5 5 5-5M5 20h14" />
  </Icon>
);
export const CheckBoxIcon = (p: IconProps) => (
  <Icon alt="Check box" {...p}>
    <rect x="4" y="4" width="16" height="16" rx="3" />
    <path d="M8 12l3 3 5-6" />
  </Icon>
);
export const WarningIcon = (p: IconProps) => (
  <Icon alt="Warning" {...p}>
    <path d="M12 3l10 18H2z" />
    <path d="M12 10v5M12 18h.01" />
  </Icon>
);
export const PowerIcon = (p: IconProps) => (
  <Icon alt="Power" {...p}>
    <path d="M12 3v9M6.3 7.3a8 8 0 1 0 11.4 0" />
  </Icon>
);
export const CableIcon = (p: IconProps) => (
  <Icon alt="Cable" {...p}>
    <path d="M7 3v5M17 16v5M5 8h4v5a3 3 0 0 1-3 3M15 16h4v-5a3 3 0 0 0-3-3H9" />
  </Icon>
);
export const BoltIcon = (p: IconProps) => (
  <Icon alt="Electric bolt" {...p}>
    <path d="M13 2L4 14h7l-1 8 9-12h-7z" />
  </Icon>
);
export const UsbIcon = (p: IconProps) => (
  <Icon alt="Usb" {...p}>
    <path d="M12 2v16M12 18a2 2 0 1 0 .01 0M12 12l-5-3V6M12 14l5-3V8M6 6h2M16 8h2" />
  </Icon>
);
export const CachedIcon = (p: IconProps) => (
  <Icon alt="Cached" {...p}>
    <path d="M20 12a8 8 0 0 1-14 5.3M4 12a8 8 0 0 1 14-5.3M18 3v4h-4M6 21v-4h4" />
  </Icon>
);
export const ChatBubbleIcon = (p: IconProps) => (
  <Icon alt="Chat bubble" {...p}>
    <path d="M4 5h16v11H9l-5 4z" />
  </Icon>
);
export const BadgeIcon = (p: IconProps) => (
  <Icon alt="" {...p}>
    <path d="M20 12a8 8 0 1 1-8-8" />
  </Icon>
);
