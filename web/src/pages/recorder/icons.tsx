// The recording bar's few icons, drawn here so the entry module (which holds the
// bar for the overlay) does not pull in the annotator's icon set.
import type { ReactElement } from 'react';

function Icon({ size, children }: { size: number; children: ReactElement | ReactElement[] }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

export const DiscIcon = () => (
  <Icon size={16}>
    <circle cx="12" cy="12" r="8" fill="currentColor" />
  </Icon>
);

export const CrossIcon = () => (
  <Icon size={16}>
    <path d="M18 6 6 18" />
    <path d="m6 6 12 12" />
  </Icon>
);

export const ClipboardArrowIcon = () => (
  <Icon size={16}>
    <rect x="8" y="2" width="8" height="4" rx="1" />
    <path d="M16 4h2a2 2 0 0 1 2 2v4" />
    <path d="M8 4H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-2" />
    <path d="M21 14H11" />
    <path d="m15 10-4 4 4 4" />
  </Icon>
);

export const SquareIcon = () => (
  <svg width={13} height={13} viewBox="0 0 13 13" aria-hidden="true">
    <rect x="0" y="0" width="13" height="13" rx="2" fill="currentColor" />
  </svg>
);

export const CheckIcon = ({ className }: { className?: string }) => (
  <svg
    className={className}
    width={16}
    height={16}
    viewBox="0 0 24 24"
    fill="none"
    stroke="currentColor"
    strokeWidth={2.5}
    strokeLinecap="round"
    strokeLinejoin="round"
    aria-hidden="true"
  >
    <path d="M20 6 9 17l-5-5" />
  </svg>
);
