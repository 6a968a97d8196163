import { createElement } from "react";
import { icons, type IconName } from "./icons";

export interface IconProps {
  name: IconName;
  size?: "sm" | "lg";
}

export function Icon({ name, size }: IconProps) {
  const shapes = icons[name] ?? [];
  return (
    <svg
      className={size ? `icon icon--${size}` : "icon"}
      data-icon={name}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {shapes.map(([tag, attrs], i) => createElement(tag, { key: i, ...attrs }))}
    </svg>
  );
}
