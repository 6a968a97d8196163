export interface SkeletonRowsProps {
  count: number;
  label: string;
}

export function SkeletonRows({ count, label }: SkeletonRowsProps) {
  return (
    <div className="skeleton-rows" data-testid="skeleton">
      <span className="visually-hidden" role="status">
        {label}
      </span>
      {Array.from({ length: Math.max(0, count) }, (_, i) => (
        <div key={i} className="skeleton-row" aria-hidden="true" />
      ))}
    </div>
  );
}
