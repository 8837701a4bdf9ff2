// Line icons of the preset pages (24 x 24, stroked in the current colour).
import type { SVGProps } from "react";

const Icon = ({ children, ...props }: SVGProps<SVGSVGElement>) => (
  <svg viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" strokeWidth="2"
    strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" {...props}>
    {children}
  </svg>
);

export const PencilIcon = () => (
  <Icon><path d="M17 3l4 4L8 20H4v-4L17 3z" /></Icon>
);
export const StarIcon = ({ filled = false }: { filled?: boolean }) => (
  <Icon fill={filled ? "currentColor" : "none"}>
    <path d="M12 3l2.8 5.7 6.2.9-4.5 4.4 1.1 6.2L12 17.3l-5.6 2.9 1.1-6.2L3 9.6l6.2-.9L12 3z" />
  </Icon>
);
export const BookCopyIcon = () => (
  <Icon><path d="M5 4h11v14H5zM8 21h11V7" /><path d="M8 8h5M8 11h5" /></Icon>
);
export const DownloadIcon = () => (
  <Icon><path d="M12 4v11M7 10l5 5 5-5M4 20h16" /></Icon>
);
export const Trash2Icon = () => (
  <Icon><path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v6M14 11v6" /></Icon>
);
export const SearchIcon = () => (
  <Icon><circle cx="11" cy="11" r="6" /><path d="M20 20l-4.5-4.5" /></Icon>
);
export const ClearIcon = () => (
  <Icon width="16" height="16"><path d="M6 6l12 12M18 6L6 18" /></Icon>
);
export const PlusIcon = () => (
  <Icon width="16" height="16"><path d="M12 5v14M5 12h14" /></Icon>
);
