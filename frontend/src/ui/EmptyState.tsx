import type { ReactNode } from "react";
import { Icon } from "./Icon";
import type { IconName } from "./icons";

export interface EmptyStateProps {
  icon: IconName;
  title: string;
  hint?: ReactNode;
  children?: ReactNode;
  testId?: string;
}

export function EmptyState({ icon, title, hint, children, testId }: EmptyStateProps) {
  return (
    <div className="empty" data-testid={testId}>
      <span className="empty__icon">
        <Icon name={icon} size="lg" />
      </span>
      <p className="empty__title">{title}</p>
      {hint != null && hint !== "" && <p className="empty__hint">{hint}</p>}
      {children != null && <div className="empty__actions">{children}</div>}
    </div>
  );
}
